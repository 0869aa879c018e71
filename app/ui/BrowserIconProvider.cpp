#include "ui/BrowserIconProvider.h"

#include <private/qiconloader_p.h>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/DesktopIntegration.h"

namespace corvane {

namespace {

constexpr int kDefaultSize = 128;

QImage fitted(QImage image, const QSize& size) {
  if (image.isNull() || image.size() == size) return image;
  return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Decoded straight at `size` where the format can (an SVG is rendered at it), else decoded
// whole and scaled down smoothly.
QImage readFile(const QString& path, const QSize& size) {
  QImageReader reader(path);
  const QSize natural = reader.size();
  if (natural.isValid() && !natural.isEmpty() && natural != size) {
    reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatio));
  }
  return fitted(reader.read(), size);
}

bool isScalable(const QIconLoaderEngineEntry& entry) {
  return entry.dir.type == QIconDirInfo::Scalable ||
         entry.filename.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ||
         entry.filename.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive);
}

}  // namespace

BrowserIconProvider::BrowserIconProvider(const DesktopIntegration& desktop, IconCache cache)
    : QQuickImageProvider(QQuickImageProvider::Image),
      desktop_(desktop),
      cache_(std::move(cache)) {}

BrowserIconProvider::BrowserIconProvider(const DesktopIntegration& desktop)
    : BrowserIconProvider(desktop, IconCache(IconCache::defaultDirectory())) {}

std::optional<BrowserIconProvider::ThemeFile> BrowserIconProvider::themeFile(const QString& name,
                                                                             int pixels) {
  // Qt's own theme lookup (inherited themes, hicolor, the icon-theme.cache files, names
  // shortened at dashes), a private interface of Qt 6.4 that the library already builds
  // against. Its public side, QIcon::pixmap, picks the directory nearest in size, often a
  // 512-pixel one for an 80-pixel icon, and gives no way to cache by file.
  const QThemeIconInfo info = QIconLoader::instance()->loadIcon(name);
  const QIconLoaderEngineEntry* exact = nullptr;
  const QIconLoaderEngineEntry* scalable = nullptr;
  const QIconLoaderEngineEntry* above = nullptr;
  const QIconLoaderEngineEntry* below = nullptr;
  for (const auto& entry : info.entries) {
    if (isScalable(*entry)) {
      if (!scalable) scalable = entry.get();
      continue;
    }
    const int size = entry->dir.size * std::max<int>(1, entry->dir.scale);
    if (size == pixels) {
      if (!exact) exact = entry.get();
    } else if (size > pixels) {
      if (!above || size < above->dir.size * std::max<int>(1, above->dir.scale)) {
        above = entry.get();
      }
    } else if (!below || size > below->dir.size * std::max<int>(1, below->dir.scale)) {
      below = entry.get();
    }
  }
  for (const QIconLoaderEngineEntry* chosen : {exact, scalable, above, below}) {
    if (chosen) return ThemeFile{chosen->filename, chosen == scalable};
  }
  return std::nullopt;
}

QImage BrowserIconProvider::loadFile(const QString& path, const QSize& size) const {
  return cache_.image(path, size, [&] { return readFile(path, size); });
}

std::vector<QString> BrowserIconProvider::iconFiles(const QString& iconValue, const QSize& size) {
  const QString value = iconValue.trimmed();
  if (value.isEmpty()) return {};
  if (QDir::isAbsolutePath(value)) return {value};
  const int pixels = std::max(size.width(), size.height());
  std::vector<QString> files;
  if (const std::optional<ThemeFile> file = themeFile(value, pixels)) files.push_back(file->path);
  // Icon values with a file extension are not valid theme names, but older entries have them.
  const QString suffix = QFileInfo(value).suffix().toLower();
  if (suffix == QLatin1String("png") || suffix == QLatin1String("svg") ||
      suffix == QLatin1String("xpm")) {
    if (const std::optional<ThemeFile> file = themeFile(value.chopped(suffix.size() + 1), pixels)) {
      files.push_back(file->path);
    }
  }
  return files;
}

QImage BrowserIconProvider::loadFirst(const std::vector<QString>& files, const QSize& size) const {
  for (const QString& file : files) {
    QImage image = loadFile(file, size);
    if (!image.isNull()) return image;
  }
  return {};
}

QImage BrowserIconProvider::loadIcon(const QString& iconValue, const QSize& size) const {
  return loadFirst(iconFiles(iconValue, size), size);
}

QImage BrowserIconProvider::fallbackIcon(const QSize& size) {
  return readFile(QStringLiteral(":/qt/qml/Corvane/Ui/resources/browser-fallback.png"), size);
}

QImage BrowserIconProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
  const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
                           ? requestedSize
                           : QSize(kDefaultSize, kDefaultSize);
  std::future<QImage> prefetched;
  {
    const std::lock_guard<std::mutex> lock(prefetchedMutex_);
    // The theme is looked up here only once the reader has finished with it.
    if (lookups_.valid()) prefetched_ = lookups_.get();
    const auto found = prefetched_.find({id, {wanted.width(), wanted.height()}});
    if (found != prefetched_.end()) {
      prefetched = std::move(found->second);
      prefetched_.erase(found);
    }
  }
  QImage image;
  if (prefetched.valid()) {
    image = prefetched.get();
  } else {
    const std::string desktopId = QUrl::fromPercentEncoding(id.toUtf8()).toStdString();
    if (std::optional<std::string> icon = desktop_.applicationIcon(desktopId)) {
      image = loadIcon(QString::fromStdString(*icon), wanted);
    }
  }
  if (image.isNull()) image = fallbackIcon(wanted);
  if (size) *size = image.size();
  {
    // One image per browser shown: a few small images.
    const std::lock_guard<std::mutex> lock(lastMutex_);
    last_[id] = image;
  }
  return image;
}

QString BrowserIconProvider::requestId(const std::string& desktopId) {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(desktopId)));
}

void BrowserIconProvider::prefetch(const std::vector<std::string>& desktopIds, const QSize& size) {
  const std::lock_guard<std::mutex> lock(prefetchedMutex_);
  if (lookups_.valid()) return;
  // The desktop entries are read here; the icon theme, on the reader's thread, while this one
  // builds the views (which do not use the theme until the icons are requested).
  std::vector<std::pair<Key, QString>> icons;
  for (const std::string& desktopId : desktopIds) {
    const std::optional<std::string> icon = desktop_.applicationIcon(desktopId);
    if (!icon) continue;
    icons.emplace_back(Key{requestId(desktopId), {size.width(), size.height()}},
                       QString::fromStdString(*icon));
  }
  lookups_ = std::async(std::launch::async, [this, icons = std::move(icons), size] {
    std::map<Key, std::future<QImage>> reading;
    for (const auto& [key, icon] : icons) {
      if (reading.count(key) != 0) continue;
      std::vector<QString> files = iconFiles(icon, size);
      if (files.empty()) continue;
      // Each file decoded on a thread of its own: a cold cache decodes large images.
      reading.emplace(key, std::async(std::launch::async, [this, files = std::move(files), size] {
                        return loadFirst(files, size);
                      }));
    }
    return reading;
  });
}

QImage BrowserIconProvider::lastImage(const QString& id) const {
  const std::lock_guard<std::mutex> lock(lastMutex_);
  const auto found = last_.find(id);
  return found == last_.end() ? QImage() : found->second;
}

}  // namespace corvane
