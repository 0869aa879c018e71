#include "ui/ImageBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corvane {

namespace {

// Below this deviation the scaled-down copy keeps enough pixels for a smooth result; above
// it, halving the copy costs nothing visible.
constexpr qreal kSmallRadius = 3.0;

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
// pixels of a line, `lineStep` between two lines. Each channel is summed separately.
void boxPass(std::uint32_t* pixels, int count, int length, std::ptrdiff_t step,
             std::ptrdiff_t lineStep, int width) {
  const int half = width / 2;
  std::vector<std::uint32_t> line(static_cast<std::size_t>(length));
  for (int l = 0; l < count; ++l) {
    std::uint32_t* start = pixels + l * lineStep;
    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = start[i * step];
    std::array<int, 4> sum{};
    auto add = [&](int index, int sign) {
      if (index < 0 || index >= length) return;
      const std::uint32_t p = line[static_cast<std::size_t>(index)];
      for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((p >> (8 * c)) & 0xff);
    };
    for (int i = -half; i < half; ++i) add(i, 1);
    for (int i = 0; i < length; ++i) {
      add(i + half, 1);
      std::uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        out |= static_cast<std::uint32_t>(std::min(255, (sum[c] + width / 2) / width)) << (8 * c);
      }
      start[i * step] = out;
      add(i - half, -1);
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
