#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <map>
#include <mutex>
#include <optional>

#include "ui/IconCache.h"

namespace corvane {

class Workspace;

/// Serves "image://browsericon/<desktop id>": the icon named by the desktop entry's Icon value
/// (a theme icon name or an absolute file), else a fallback picture shipped with the program.
/// Loaded on the GUI thread, where the workspace and Qt's icon theme are used, before the
/// picker's first frame: icons come from the icon cache, so that costs a few small reads.
class BrowserIconProvider : public QQuickImageProvider {
 public:
  /// Icons scaled for the picker are kept in `cache`.
  BrowserIconProvider(const Workspace& workspace, IconCache cache);
  explicit BrowserIconProvider(const Workspace& workspace);

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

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
  QImage loadThemeIcon(const QString& name, const QSize& size) const;

  const Workspace& workspace_;
  IconCache cache_;
  mutable std::mutex lastMutex_;
  std::map<QString, QImage> last_;
};

}  // namespace corvane
