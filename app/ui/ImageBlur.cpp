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

// A pixel's four 8-bit channels spread into the four 16-bit lanes of a 64-bit word, so that one
// addition adds all four: a lane holds a window's sum, at most 255 times a box's width.
std::uint64_t spread(std::uint32_t pixel) {
  return (pixel & 0xffu) | (std::uint64_t{(pixel >> 8) & 0xffu} << 16) |
         (std::uint64_t{(pixel >> 16) & 0xffu} << 32) | (std::uint64_t{pixel >> 24} << 48);
}

// One box pass along `count` lines of `length` pixels; `step` is the distance between two
// pixels of a line, `lineStep` between two lines; `width` is odd. The window slides along a
// copy of the line padded with transparent pixels; the averages come from a table.
void boxPass(std::uint32_t* pixels, int count, int length, std::ptrdiff_t step,
             std::ptrdiff_t lineStep, int width) {
  const int half = width / 2;
  std::vector<std::uint8_t> average(static_cast<std::size_t>(255 * width + 1));
  for (std::size_t sum = 0; sum < average.size(); ++sum) {
    average[sum] = static_cast<std::uint8_t>(std::min<std::size_t>(
        255, (sum + static_cast<std::size_t>(half)) / static_cast<std::size_t>(width)));
  }
  std::vector<std::uint64_t> line(static_cast<std::size_t>(length + width), 0);
  for (int l = 0; l < count; ++l) {
    std::uint32_t* start = pixels + l * lineStep;
    for (int i = 0; i < length; ++i) {
      line[static_cast<std::size_t>(half + i)] = spread(start[i * step]);
    }
    std::uint64_t sum = 0;
    for (int i = 0; i < width; ++i) sum += line[static_cast<std::size_t>(i)];
    for (int i = 0; i < length; ++i) {
      start[i * step] = std::uint32_t{average[sum & 0xffff]} |
                        (std::uint32_t{average[(sum >> 16) & 0xffff]} << 8) |
                        (std::uint32_t{average[(sum >> 32) & 0xffff]} << 16) |
                        (std::uint32_t{average[sum >> 48]} << 24);
      // Added before the other leaves: no lane ever goes below zero.
      sum += line[static_cast<std::size_t>(i + width)];
      sum -= line[static_cast<std::size_t>(i)];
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
