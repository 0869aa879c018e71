#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/IconCache.h"

namespace corvane {

class DesktopIntegration;

/// Serves "image://browsericon/<desktop id>": the icon named by the desktop entry's Icon value
/// (a theme icon name or an absolute file), else a fallback picture shipped with the program.
/// Requested on the GUI thread, where the desktop is asked, before the picker's first frame.
/// A picker's icons are read ahead (`prefetch`) on other threads while its views are built,
/// from the icon cache (a few small reads) or, the first time, from the theme's files.
class BrowserIconProvider : public QQuickImageProvider {
 public:
  /// Icons scaled for the picker are kept in `cache`.
  BrowserIconProvider(const DesktopIntegration& desktop, IconCache cache);
  explicit BrowserIconProvider(const DesktopIntegration& desktop);

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  /// How the image source of browser `desktopId`'s icon spells its id (percent-encoded).
  static QString requestId(const std::string& desktopId);

  /// The size, in scene pixels, at which the picker draws an icon (BrowserItem.qml).
  static constexpr int kPickerIconSize = 80;

  /// Starts reading the icons of the browsers `desktopIds` at `size` device pixels on other
  /// threads while the views are still being built: the picker's requests then take what is
  /// ready. Until the first request, nothing else may use Qt's icon theme (QIcon::fromTheme),
  /// which a reader thread is looking up. Once per provider.
  void prefetch(const std::vector<std::string>& desktopIds, const QSize& size);

  /// A file of the icon theme for one icon name, as chosen for a size.
  struct ThemeFile {
    QString path;
    /// Rendered at the size drawn rather than scaled from its own pixels.
    bool scalable = false;
  };
  /// The file of theme icon `name` to draw at `pixels`: an image of exactly that size, else a
  /// scalable one, else the smallest one above, else the largest one below.
  static std::optional<ThemeFile> themeFile(const QString& name, int pixels);

  /// The image last served for `id`, whatever its size; null if none was. Never loads, so any
  /// thread may ask: the blurred strip draws the icons the picker has already loaded.
  QImage lastImage(const QString& id) const;

  /// The image for an Icon value, at `size`; a null image when nothing resolves.
  QImage loadIcon(const QString& iconValue, const QSize& size) const;
  static QImage fallbackIcon(const QSize& size);

 private:
  QImage loadFile(const QString& path, const QSize& size) const;
  /// The files an Icon value may name, to try in turn.
  static std::vector<QString> iconFiles(const QString& iconValue, const QSize& size);
  QImage loadFirst(const std::vector<QString>& files, const QSize& size) const;

  const DesktopIntegration& desktop_;
  IconCache cache_;
  mutable std::mutex lastMutex_;
  std::map<QString, QImage> last_;
  // By request id and size. Declared after the cache the readers use, so that they are waited
  // for before it goes.
  using Key = std::pair<QString, std::pair<int, int>>;
  std::mutex prefetchedMutex_;
  std::future<std::map<Key, std::future<QImage>>> lookups_;
  std::map<Key, std::future<QImage>> prefetched_;
};

}  // namespace corvane
