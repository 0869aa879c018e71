#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace corvane {

/// Icons already scaled for the picker, one small file per source file and size, so that a
/// picker reads a few kilobytes instead of decoding a 512-pixel PNG or rendering an SVG. An
/// entry holds the source's path and modification time and is rebuilt when either differs;
/// entries are written atomically, and one that cannot be read back whole is rewritten. Each
/// new entry prunes the directory: an entry whose source file is gone (a browser removed, or
/// updated under a new path, as Flatpak's are) goes, and so does what a writer that stopped
/// half-way left behind.
///
/// What it saves, as measured on a 2-core machine: the four Adwaita icons of the picker
/// benchmark take about 13 ms to decode (512-pixel PNGs) and scale to 80 pixels, about 0.7 ms
/// to read from here. Re-measure with `xvfb-run -a corvane_ui_first_frame` (bench/ui): its
/// "cold cache" rows against the "warm cache" ones.
class IconCache {
 public:
  /// Entries under `directory`, made on the first write.
  explicit IconCache(std::filesystem::path directory);

  /// $XDG_CACHE_HOME/corvane/icons (~/.cache/corvane/icons without the variable).
  static std::filesystem::path defaultDirectory();

  /// The image of `source` at `size` pixels: the cached one when it is current, else what
  /// `render` makes of the file, stored for next time. A null image when `render` fails.
  QImage image(const QString& source, const QSize& size,
               const std::function<QImage()>& render) const;

  /// The file that holds `source` at `size`, whether it exists or not.
  std::filesystem::path entryPath(const QString& source, const QSize& size) const;

  /// Removes the entries whose source file no longer exists or that cannot be read as entries,
  /// and unfinished writes older than an hour (a writer's are seconds old). Other files stay.
  void prune() const;

 private:
  std::optional<QImage> read(const std::filesystem::path& entry, const QString& source,
                             std::int64_t modified, const QSize& size) const;
  void write(const std::filesystem::path& entry, const QString& source, std::int64_t modified,
             const QImage& image) const;

  std::filesystem::path directory_;
};

}  // namespace corvane
