#include "ui/ImageBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corvane {

namespace {

// Down to this deviation the scaled-down copy keeps enough pixels for a smooth result; above
// it, halving the copy costs nothing visible and a quarter of the work.
constexpr qreal kSmallRadius = 2.0;

// The widths of three box blurs whose sum approximates a Gaussian of deviation `sigma`
// (W. Jarosz, "Fast image convolutions", 2001).
std::array<int, 3> boxWidths(qreal sigma) {
  const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const qreal m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) /
                             (-4.0 * lower - 4));
  std::array<int, 3> widths{};
  for (int i = 0; i < 3; ++i) widths[i] = i < m ? lower : upper;
  return widths;
}

// One box pass along `count` lines of `length` pixels; `step` is the distance between two
// pixels of a line, `lineStep` between two lines; `width` is odd. Each channel is summed
// separately over a window that slides along a copy of the line padded with transparent
// pixels, and divided by a multiplication.
void boxPass(std::uint32_t* pixels, int count, int length, std::ptrdiff_t step,
             std::ptrdiff_t lineStep, int width) {
  const int half = width / 2;
  const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + width - 1) / width;
  std::vector<std::uint32_t> line(static_cast<std::size_t>(length + width), 0);
  for (int l = 0; l < count; ++l) {
    std::uint32_t* start = pixels + l * lineStep;
    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(half + i)] = start[i * step];
    std::uint32_t sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < width; ++i) {
      const std::uint32_t p = line[static_cast<std::size_t>(i)];
      for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
    }
    for (int i = 0; i < length; ++i) {
      std::uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        const auto value = static_cast<std::uint32_t>(
            ((sum[c] + static_cast<std::uint32_t>(half)) * reciprocal) >> 32);
        out |= std::min<std::uint32_t>(255, value) << (8 * c);
      }
      start[i * step] = out;
      const std::uint32_t leaving = line[static_cast<std::size_t>(i)];
      const std::uint32_t entering = line[static_cast<std::size_t>(i + width)];
      for (int c = 0; c < 4; ++c) {
        sum[c] += ((entering >> (8 * c)) & 0xff);
        sum[c] -= ((leaving >> (8 * c)) & 0xff);
      }
    }
  }
}

}  // namespace

QImage blurredImage(const QImage& image, qreal radius) {
  if (image.isNull()) return image;
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (radius <= 0) return source;
  int factor = 1;
  while (radius / (factor * 2) >= kSmallRadius) factor *= 2;
  const QSize small(std::max(1, source.width() / factor), std::max(1, source.height() / factor));
  QImage work = factor == 1 ? source.copy()
                            : source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  work = work.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto* pixels = reinterpret_cast<std::uint32_t*>(work.bits());
  const std::ptrdiff_t stride = work.bytesPerLine() / 4;
  for (int width : boxWidths(radius / factor)) {
    boxPass(pixels, work.height(), work.width(), 1, stride, width);
    boxPass(pixels, work.width(), work.height(), stride, 1, width);
  }
  QImage result = factor == 1
                      ? work
                      : work.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

}  // namespace corvane
