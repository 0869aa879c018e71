#include "ui/BrowserIconProvider.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QUrl>
#include <optional>
#include <string>

#include "routing/Workspace.h"

namespace corvane {

namespace {

constexpr int kDefaultSize = 128;

QImage fitted(QImage image, const QSize& size) {
  if (image.isNull() || image.size() == size) return image;
  return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage readFile(const QString& path, const QSize& size) {
  QImageReader reader(path);
  const QSize natural = reader.size();
  if (natural.isValid() && !natural.isEmpty() && natural != size) {
    reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatio));
  }
  return fitted(reader.read(), size);
}

QImage readThemeIcon(const QString& name, const QSize& size) {
  if (!QIcon::hasThemeIcon(name)) return {};
  return fitted(QIcon::fromTheme(name).pixmap(size).toImage(), size);
}

}  // namespace

BrowserIconProvider::BrowserIconProvider(const Workspace& workspace)
    : QQuickImageProvider(QQuickImageProvider::Image), workspace_(workspace) {}

QImage BrowserIconProvider::loadIcon(const QString& iconValue, const QSize& size) {
  const QString value = iconValue.trimmed();
  if (value.isEmpty()) return {};
  if (QDir::isAbsolutePath(value)) return readFile(value, size);
  // Icon values with a file extension are not valid theme names, but older entries have them.
  QImage image = readThemeIcon(value, size);
  if (image.isNull()) {
    const QString suffix = QFileInfo(value).suffix().toLower();
    if (suffix == QLatin1String("png") || suffix == QLatin1String("svg") ||
        suffix == QLatin1String("xpm")) {
      image = readThemeIcon(value.chopped(suffix.size() + 1), size);
    }
  }
  return image;
}

QImage BrowserIconProvider::fallbackIcon(const QSize& size) {
  return readFile(QStringLiteral(":/qt/qml/Corvane/Ui/resources/browser-fallback.png"), size);
}

QImage BrowserIconProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
  const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
                           ? requestedSize
                           : QSize(kDefaultSize, kDefaultSize);
  const std::string desktopId = QUrl::fromPercentEncoding(id.toUtf8()).toStdString();
  QImage image;
  if (std::optional<std::string> icon = workspace_.applicationIcon(desktopId)) {
    image = loadIcon(QString::fromStdString(*icon), wanted);
  }
  if (image.isNull()) image = fallbackIcon(wanted);
  if (size) *size = image.size();
  return image;
}

}  // namespace corvane
