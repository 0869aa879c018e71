/*
 * Keeps a list of links in one file, each ended by a NUL byte. keep reads the stored list, appends
 * to it and puts a new file in its place, so read finds the old list or the new one. The steps
 * take no lock here, so they rely on one caller at a time.
 */
#include "storage/KeptLinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "Paths.h"
#include "storage/Storage.h"

namespace corvane {

KeptLinks::KeptLinks(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path KeptLinks::defaultFile() {
  return Storage::defaultDatabasePath().parent_path() / "unopened-links";
}

std::vector<std::string> KeptLinks::read() const {
  std::vector<std::string> links;
  const auto text = readWholeFile(file_);
  if (!text) return links;
  // NUL-separated: the one byte no link can hold.
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    // A last entry without its NUL still counts, and empty entries are skipped: a, NUL, NUL, b
    // gives a and b.
    if (end == std::string::npos) end = text->size();
    if (end > start) links.emplace_back(*text, start, end - start);
    start = end + 1;
  }
  return links;
}

std::optional<std::string> KeptLinks::keep(const std::vector<std::string>& links) const {
  if (links.empty()) return std::nullopt;
  std::vector<std::string> all = read();
  all.insert(all.end(), links.begin(), links.end());
  std::string text;
  for (const auto& link : all) {
    text += link;
    text += '\0';
  }
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  ::chmod(file_.parent_path().c_str(), 0700);
  // Written aside and renamed: a process killed half-way leaves the earlier list whole.
  const auto partial = file_.string() + ".partial";
  const int fd =
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot write " + partial + ": " + std::strerror(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // fsync comes before the rename, so that the final name does not come to stand for data still
  // unwritten.
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  // close can overwrite errno, which the message below needs when write or fsync failed.
  const int savedErrno = errno;
  ::close(fd);
  if (!complete || ::rename(partial.c_str(), file_.c_str()) != 0) {
    // A complete file means rename failed, so errno is its own; the text is taken before unlink
    // can change it.
    const std::string reason = std::strerror(complete ? errno : savedErrno);
    ::unlink(partial.c_str());
    return "cannot write " + file_.string() + ": " + reason;
  }
  return std::nullopt;
}

void KeptLinks::forget() const {
  ::unlink(file_.c_str());
}

}  // namespace corvane
