#include "ui/IconCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace corvane {

namespace {

// An entry: this tag, width, height, the source's modification time in nanoseconds, the
// length of its path, the path (UTF-8), the premultiplied ARGB pixels in this machine's byte
// order, and a checksum of all that. Raw pixels rather than PNG: reading four of them costs
// less than decoding one small PNG.
constexpr char kTag[8] = {'C', 'V', 'I', 'C', 'O', 'N', '1', '\n'};
constexpr std::size_t kFixedHeader = sizeof kTag + 4 + 4 + 8 + 4;

// The missing folders of `directory`, mode 0700 whatever the umask; existing ones stay.
void createPrivateDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return;
  if (directory.parent_path() != directory) createPrivateDirectories(directory.parent_path());
  if (::mkdir(directory.c_str(), 0700) == 0) ::chmod(directory.c_str(), 0700);
}

std::uint64_t checksum(const char* data, std::size_t size) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

template <typename T>
void append(QByteArray& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take(const char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

std::optional<std::int64_t> modificationTime(const QString& source) {
  struct stat info {};
  if (::stat(QFile::encodeName(source).constData(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The source path an entry names; none when the file is not an entry.
std::optional<QString> entrySource(const std::filesystem::path& entry) {
  QFile file(QString::fromStdString(entry.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray header = file.read(static_cast<qint64>(kFixedHeader));
  if (static_cast<std::size_t>(header.size()) != kFixedHeader ||
      std::memcmp(header.constData(), kTag, sizeof kTag) != 0) {
    return std::nullopt;
  }
  const auto length = take<std::uint32_t>(header.constData() + sizeof kTag + 16);
  // Longer than any path: not an entry this program wrote.
  if (length == 0 || length > 65536) return std::nullopt;
  const QByteArray path = file.read(length);
  if (static_cast<std::uint32_t>(path.size()) != length) return std::nullopt;
  return QString::fromUtf8(path);
}

}  // namespace

IconCache::IconCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path IconCache::defaultDirectory() {
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  // The base directory specification: a relative value is invalid and ignored.
  if (cacheHome && *cacheHome == '/') {
    base = cacheHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "/") / ".cache";
  }
  return base / "corvane" / "icons";
}

std::filesystem::path IconCache::entryPath(const QString& source, const QSize& size) const {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(source.toUtf8());
  hash.addData(QStringLiteral("\n%1x%2").arg(size.width()).arg(size.height()).toUtf8());
  return directory_ / (hash.result().toHex().toStdString() + ".argb");
}

QImage IconCache::image(const QString& source, const QSize& size,
                        const std::function<QImage()>& render) const {
  const std::optional<std::int64_t> modified = modificationTime(source);
  // A file that cannot be looked at cannot be checked later either: nothing to key it by.
  if (!modified) return render();
  const std::filesystem::path entry = entryPath(source, size);
  if (std::optional<QImage> cached = read(entry, source, *modified, size)) return *cached;
  QImage made = render();
  if (!made.isNull() && made.width() <= size.width() && made.height() <= size.height())
    write(entry, source, *modified, made);
  return made;
}

std::optional<QImage> IconCache::read(const std::filesystem::path& entry, const QString& source,
                                      std::int64_t modified, const QSize& size) const {
  QFile file(QString::fromStdString(entry.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray path = source.toUtf8();
  const QByteArray data = file.readAll();
  if (static_cast<std::size_t>(data.size()) < kFixedHeader) return std::nullopt;
  const char* at = data.constData();
  if (std::memcmp(at, kTag, sizeof kTag) != 0) return std::nullopt;
  at += sizeof kTag;
  // An icon that is not square is kept at its own size, within the size asked for.
  const std::uint32_t width = take<std::uint32_t>(at);
  const std::uint32_t height = take<std::uint32_t>(at + 4);
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(size.width()) ||
      height > static_cast<std::uint32_t>(size.height()) ||
      take<std::int64_t>(at + 8) != modified ||
      take<std::uint32_t>(at + 16) != static_cast<std::uint32_t>(path.size())) {
    return std::nullopt;
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * height * 4;
  const std::size_t expected = kFixedHeader + path.size() + pixels + 8;
  if (static_cast<std::size_t>(data.size()) != expected) return std::nullopt;
  at += 20;
  if (std::memcmp(at, path.constData(), path.size()) != 0) return std::nullopt;
  at += path.size();
  if (take<std::uint64_t>(at + pixels) != checksum(data.constData(), expected - 8)) {
    return std::nullopt;
  }
  QImage image(static_cast<int>(width), static_cast<int>(height),
               QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(image.scanLine(y), at + static_cast<std::size_t>(y) * width * 4,
                static_cast<std::size_t>(width) * 4);
  }
  return image;
}

void IconCache::write(const std::filesystem::path& entry, const QString& source,
                      std::int64_t modified, const QImage& image) const {
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QByteArray path = source.toUtf8();
  QByteArray data;
  data.reserve(static_cast<qsizetype>(kFixedHeader + path.size() + pixels.sizeInBytes() + 8));
  data.append(kTag, sizeof kTag);
  append<std::uint32_t>(data, static_cast<std::uint32_t>(pixels.width()));
  append<std::uint32_t>(data, static_cast<std::uint32_t>(pixels.height()));
  append<std::int64_t>(data, modified);
  append<std::uint32_t>(data, static_cast<std::uint32_t>(path.size()));
  data.append(path);
  for (int y = 0; y < pixels.height(); ++y) {
    data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), pixels.width() * 4);
  }
  append<std::uint64_t>(data, checksum(data.constData(), static_cast<std::size_t>(data.size())));

  std::error_code error;
  // The cache is the user's alone whatever the umask: whoever could write to it would choose
  // the icons the picker shows for each browser.
  createPrivateDirectories(directory_);
  // Written beside the entry and renamed over it, so a reader sees the old entry or the new
  // one. Not synced to disk: an entry cut short by a crash fails its checks and is rewritten,
  // and a sync would cost the picker more than the decoding it saves.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temporary =
      entry.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  QFile file(QString::fromStdString(temporary.string()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return;
  }
  const bool written = file.write(data) == data.size();
  file.close();
  // Only a new entry can leave an old one behind: a changed source rewrites its own.
  const bool isNew = !std::filesystem::exists(entry, error);
  if (written) std::filesystem::rename(temporary, entry, error);
  if (!written || error) std::filesystem::remove(temporary, error);
  if (written && !error && isNew) prune();
}

void IconCache::prune() const {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".argb") == 0) {
      if (!it->is_regular_file(ignored)) continue;
      const std::optional<QString> source = entrySource(path);
      if (source && modificationTime(*source)) continue;
      fs::remove(path, ignored);
    } else if (name.find(".argb.tmp") != std::string::npos) {
      const auto written = fs::last_write_time(path, ignored);
      if (!ignored && now - written > std::chrono::hours(1)) fs::remove(path, ignored);
    }
  }
}

}  // namespace corvane
