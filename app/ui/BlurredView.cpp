#include "ui/BlurredView.h"

#include <QPainter>
#include <QQuickWindow>

#include "ui/ImageBlur.h"

namespace corvane {

BlurredView::BlurredView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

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
  wanted_ = true;
  grab();
}

void BlurredView::grab() {
  if (!wanted_ || !source_ || !isVisible() || !window()) return;
  QQuickWindow* shownIn = window();
  // An item can only be rendered by a window that renders: the grab waits for it to be shown.
  if (!shownIn->isVisible()) {
    if (!windowShown_) {
      windowShown_ = connect(shownIn, &QWindow::visibleChanged, this, [this] {
        disconnect(windowShown_);
        grab();
      });
    }
    return;
  }
  const qreal ratio = shownIn->effectiveDevicePixelRatio();
  const QSize pixels = (source_->size() * ratio).toSize();
  if (pixels.isEmpty()) return;
  // Rendered with the frame being prepared, which shows the source hidden: its blurred image
  // follows in the next frame, as soon as that is ready.
  QSharedPointer<QQuickItemGrabResult> result = source_->grabToImage(pixels);
  if (!result) return;
  wanted_ = false;
  pending_ = result;
  connect(result.data(), &QQuickItemGrabResult::ready, this, [this, result, ratio] {
    if (result != pending_) return;
    pending_.reset();
    QImage sharp = result->image();
    sharp.setDevicePixelRatio(ratio);
    blurred_ = blurredImage(sharp, radius_ * ratio);
    update();
    setReady(true);
  });
}

void BlurredView::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  emit readyChanged();
}

void BlurredView::paint(QPainter* painter) {
  if (blurred_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(QPointF(0, 0), source_ ? source_->size() : size()), blurred_);
}

void BlurredView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemVisibleHasChanged ||
      change == ItemDevicePixelRatioHasChanged) {
    // Shown again, the source may have changed while out of sight.
    if (change == ItemDevicePixelRatioHasChanged ||
        (change == ItemVisibleHasChanged && value.boolValue)) {
      wanted_ = true;
    }
    grab();
  }
}

void BlurredView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

}  // namespace corvane
