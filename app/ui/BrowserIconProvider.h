#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace corvane {

class Workspace;

/// Serves "image://browsericon/<desktop id>": the icon named by the desktop entry's Icon value
/// (a theme icon name or an absolute file), else a fallback picture shipped with the program.
/// Loaded on the GUI thread, where the workspace is used.
class BrowserIconProvider : public QQuickImageProvider {
 public:
  explicit BrowserIconProvider(const Workspace& workspace);

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  /// The image for an Icon value, at `size`; a null image when nothing resolves.
  static QImage loadIcon(const QString& iconValue, const QSize& size);
  static QImage fallbackIcon(const QSize& size);

 private:
  const Workspace& workspace_;
};

}  // namespace corvane
