#include "ui/BlurredView.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "ui/BrowserIconProvider.h"
#include "ui/ImageBlur.h"

namespace corvane {

namespace {

// The picture an Image item shows. Icons come from the provider that served them, loaded again
// only if it did not; any other source is read at the item's size.
QImage imageOf(const QQuickItem& item, qreal ratio) {
  const QUrl source = item.property("source").toUrl();
  if (source.isEmpty()) return {};
  if (source.scheme() == QLatin1String("image")) {
    QQmlEngine* engine = qmlEngine(&item);
    auto* provider =
        engine ? dynamic_cast<BrowserIconProvider*>(engine->imageProvider(source.host())) : nullptr;
    if (!provider) return {};
    const QString id = source.path(QUrl::FullyEncoded).mid(1);
    QImage image = provider->lastImage(id);
    // Qt's pixmap cache, shared by the engines of a process, may have served the item without
    // asking this engine's provider.
    if (image.isNull()) {
      image = provider->requestImage(id, nullptr, (item.size() * ratio).toSize());
    }
    return image;
  }
  const QString path = source.isLocalFile()                      ? source.toLocalFile()
                       : source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path()
                                                                 : QString();
  if (path.isEmpty()) return {};
  QImageReader reader(path);
  const QSize wanted = (item.size() * ratio).toSize();
  if (reader.size().isValid() && !wanted.isEmpty()) reader.setScaledSize(wanted);
  return reader.read();
}

int alignmentOf(const QQuickItem& text) {
  const int horizontal = text.property("effectiveHorizontalAlignment").toInt();
  const int vertical = text.property("verticalAlignment").toInt();
  return (horizontal != 0 ? horizontal : Qt::AlignLeft) | (vertical != 0 ? vertical : Qt::AlignTop);
}

void drawText(QPainter& painter, const QQuickItem& item) {
  const QString text = item.property("text").toString();
  if (text.isEmpty()) return;
  const QFont font = item.property("font").value<QFont>();
  painter.setFont(font);
  painter.setPen(item.property("color").value<QColor>());
  const QRectF box(QPointF(0, 0), item.size());
  const int elide = item.property("elide").toInt();
  const QFontMetricsF metrics(font);
  // Text.ElideLeft, ElideRight and ElideMiddle are Qt::TextElideMode's values.
  const QString shown =
      elide == Qt::ElideNone
          ? text
          : metrics.elidedText(text, static_cast<Qt::TextElideMode>(elide), box.width());
  painter.drawText(box, alignmentOf(item), shown);
}

void drawOwnContent(QPainter& painter, const QQuickItem& item, qreal ratio) {
  const QRectF box(QPointF(0, 0), item.size());
  if (item.inherits("QQuickRectangle")) {
    const QColor color = item.property("color").value<QColor>();
    if (color.alpha() == 0) return;
    const qreal radius =
        std::min(item.property("radius").toReal(), std::min(box.width(), box.height()) / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(box, radius, radius);
  } else if (item.inherits("QQuickImage")) {
    const QImage image = imageOf(item, ratio);
    if (image.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, image);
  } else if (item.inherits("QQuickText")) {
    drawText(painter, item);
  }
}

void drawTree(QPainter& painter, QQuickItem& item, QQuickItem& root, qreal opacity, qreal ratio) {
  if (&item != &root) {
    if (!item.isVisible()) return;
    opacity *= item.opacity();
  }
  if (opacity <= 0) return;
  painter.save();
  bool mapped = false;
  const QTransform transform = item.itemTransform(&root, &mapped);
  if (mapped) painter.setWorldTransform(transform * QTransform::fromScale(ratio, ratio));
  painter.setOpacity(opacity);
  if (item.clip()) painter.setClipRect(QRectF(QPointF(0, 0), item.size()), Qt::IntersectClip);
  drawOwnContent(painter, item, ratio);
  // Children in stacking order: by z, then in the order they were added.
  std::vector<QQuickItem*> children;
  for (QQuickItem* child : item.childItems()) children.push_back(child);
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  for (QQuickItem* child : children) drawTree(painter, *child, root, opacity, ratio);
  painter.restore();
}

}  // namespace

BlurredView::BlurredView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

QImage BlurredView::drawn(QQuickItem& item, qreal ratio) {
  const QSize pixels = (item.size() * ratio).toSize();
  if (pixels.isEmpty()) return {};
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTree(painter, item, item, 1.0, ratio);
  }
  image.setDevicePixelRatio(ratio);
  return image;
}

void BlurredView::setSource(QQuickItem* source) {
  if (source == source_) return;
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_) {
    connect(source_, &QQuickItem::widthChanged, this, &BlurredView::refresh);
    connect(source_, &QQuickItem::heightChanged, this, &BlurredView::refresh);
  }
  emit sourceChanged();
  refresh();
}

void BlurredView::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, radius_)) return;
  radius_ = radius;
  emit radiusChanged();
  refresh();
}

void BlurredView::refresh() {
  stale_ = true;
  update();
}

void BlurredView::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  emit readyChanged();
}

void BlurredView::paint(QPainter* painter) {
  // Painted while the scene is synchronised, after the layout of the frame is done, so the
  // source's items stand where this frame shows them. Qt paints a hidden item too: the strip
  // is drawn and blurred only while it shows (being shown again marks it stale).
  if (!isVisible()) return;
  if (stale_ && source_ && window()) {
    const qreal ratio = window()->effectiveDevicePixelRatio();
    blurred_ = blurredImage(drawn(*source_, ratio), radius_ * ratio);
    stale_ = false;
    if (!blurred_.isNull()) {
      QPointer<BlurredView> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (self) self->setReady(true);
          },
          Qt::QueuedConnection);
    }
  }
  if (blurred_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(QPointF(0, 0), source_ ? source_->size() : size()), blurred_);
}

void BlurredView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  // Shown again, the source may have changed while out of sight; on another screen, it is
  // drawn at that screen's scale.
  if (change == ItemDevicePixelRatioHasChanged ||
      (change == ItemVisibleHasChanged && value.boolValue) || change == ItemSceneChange) {
    refresh();
  }
}

void BlurredView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

}  // namespace corvane
