#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickPaintedItem>
#include <QSharedPointer>

namespace corvane {

/// Another item drawn blurred: `source` is rendered once into an image, blurred in C++ (see
/// ImageBlur.h) and painted in this item's place. The scene graph backend Corvane uses when
/// there is no GPU (software) has no shaders, so the blur cannot be an effect. `source` is
/// best kept out of sight (opacity 0) while this shows, and it is read again whenever
/// `refresh()` is called or the sizes change.
class BlurredView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* source READ source WRITE setSource NOTIFY sourceChanged FINAL)
  /// The Gaussian's standard deviation, in the scene's (unscaled) pixels.
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
  /// A blurred image of the current source is drawn.
  Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged FINAL)

 public:
  explicit BlurredView(QQuickItem* parent = nullptr);

  QQuickItem* source() const { return source_; }
  void setSource(QQuickItem* source);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  bool isReady() const { return ready_; }

  /// Reads the source again (after it changed in a way its size does not show).
  Q_INVOKABLE void refresh();

  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void radiusChanged();
  void readyChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void grab();
  void setReady(bool ready);

  QPointer<QQuickItem> source_;
  qreal radius_ = 4;
  bool ready_ = false;
  bool wanted_ = false;
  QSharedPointer<QQuickItemGrabResult> pending_;
  QImage blurred_;
  QMetaObject::Connection windowShown_;
};

}  // namespace corvane
