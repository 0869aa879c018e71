#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>

namespace corvane {

/// Another item drawn blurred: `source` is drawn into an image with a painter, blurred in C++
/// (see ImageBlur.h) and painted in this item's place. The scene graph backend Corvane uses
/// when there is no GPU (software) has no shaders, so the blur cannot be an effect; and
/// drawing the source here, rather than grabbing it from a rendered frame, puts the blurred
/// image in the window's very first frame. The painter draws what the picker's strip is made
/// of: rectangles, images and texts, in their items' places, opacities and stacking order;
/// other items count only through their children. `source` is best kept out of sight
/// (opacity 0) while this shows, and it is drawn again whenever `refresh()` is called or the
/// sizes change.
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

  /// Draws the source again (after it changed in a way its size does not show).
  Q_INVOKABLE void refresh();

  void paint(QPainter* painter) override;

  /// `item` and its visible descendants drawn by a painter into an image of its size at
  /// `ratio` device pixels per scene pixel.
  static QImage drawn(QQuickItem& item, qreal ratio);

 signals:
  void sourceChanged();
  void radiusChanged();
  void readyChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void setReady(bool ready);

  QPointer<QQuickItem> source_;
  qreal radius_ = 4;
  bool ready_ = false;
  // The blurred image is drawn anew at the next paint.
  bool stale_ = true;
  QImage blurred_;
};

}  // namespace corvane
