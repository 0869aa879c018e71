#pragma once

#include <QImage>

namespace corvane {

/// `image` blurred as by a Gaussian of standard deviation `radius` pixels: the blur runs on a
/// copy scaled down until the deviation is a few pixels, three box passes each way, and the
/// result is scaled back up smoothly, so its cost hardly grows with the radius. Outside the
/// image counts as transparent, so edges fade out. The result is premultiplied ARGB, of the
/// image's size and device pixel ratio.
QImage blurredImage(const QImage& image, qreal radius);

}  // namespace corvane
