/*
 * Edits key files as lines of text, so that comments, blank lines, order and other groups survive
 * a change, and replaces files in one step. A KeyFileText is built from the content, changed with
 * set() and remove(), and turned back with text(); writeFileAtomically() can then store the
 * result. Values pass through as raw text: escapes are neither added nor undone.
 */
#include "platform/linux/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Paths.h"

namespace corvane::xdg {

namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view text) {
  // The carriage return counts as blank, so files with CRLF line ends are matched as well.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string_view> groupOf(std::string_view line) {
  const std::string_view trimmed = trim(line);
  // The size test must come first, because front() and back() need a non-empty view.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

bool isKeyLine(std::string_view line, std::string_view key) {
  const auto equals = line.find('=');
  return equals != std::string_view::npos && trim(line.substr(0, equals)) == key &&
         !trim(line).starts_with('#');
}

}  // namespace

KeyFileText::KeyFileText(std::string_view text) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    // A final line break adds no empty line here, and text() ends each line with one, so a missing
    // last break is supplied.
    lines_.emplace_back(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
}

std::optional<std::string> KeyFileText::get(std::string_view group, std::string_view key) const {
  bool inGroup = false;
  for (const std::string& line : lines_) {
    if (const auto name = groupOf(line)) {
      inGroup = *name == group;
    } else if (inGroup && isKeyLine(line, key)) {
      // The first match wins, also when the group occurs several times.
      return std::string(trim(std::string_view(line).substr(line.find('=') + 1)));
    }
  }
  return std::nullopt;
}

void KeyFileText::set(std::string_view group, std::string_view key, std::string_view value) {
  const std::string newLine = std::string(key) + "=" + std::string(value);
  bool inGroup = false;
  std::optional<std::size_t> groupEnd;  // after the group's last non-blank line
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (const auto name = groupOf(lines_[i])) {
      if (groupEnd) break;  // only the group's first occurrence is extended
      inGroup = *name == group;
      if (inGroup) groupEnd = i + 1;
      continue;
    }
    if (!inGroup) continue;
    if (isKeyLine(lines_[i], key)) {
      lines_[i] = newLine;
      // A later duplicate in the group would be ambiguous to readers.
      for (std::size_t j = i + 1; j < lines_.size() && !groupOf(lines_[j]);) {
        if (isKeyLine(lines_[j], key)) {
          // j stays put, as the next line has moved into its place.
          lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
          ++j;
        }
      }
      return;
    }
    // Blank lines do not move the insertion point, so a new key lands above the gap before the
    // next group. For [A], x=1, an empty line and [B], groupEnd goes from 1 to 2 and the key is
    // inserted at index 2.
    if (!trim(lines_[i]).empty()) groupEnd = i + 1;
  }
  if (groupEnd) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*groupEnd), newLine);
    return;
  }
  // Keeps a blank line between the old content and the new group; an empty file gets none.
  if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
  lines_.push_back("[" + std::string(group) + "]");
  lines_.push_back(newLine);
}

bool KeyFileText::remove(std::string_view group, std::string_view key) {
  bool inGroup = false;
  bool removed = false;
  for (std::size_t i = 0; i < lines_.size();) {
    if (const auto name = groupOf(lines_[i])) {
      inGroup = *name == group;
    } else if (inGroup && isKeyLine(lines_[i], key)) {
      // Unlike set(), this covers repeated groups and all duplicates, so get() finds no value
      // afterwards.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
      continue;
    }
    ++i;
  }
  return removed;
}

std::string KeyFileText::text() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::string> writeFileAtomically(const fs::path& requested,
                                               std::string_view content) {
  std::error_code error;
  fs::path file = requested;
  // rename() would replace a link itself, so a link is resolved first and the file behind it is
  // written.
  if (fs::is_symlink(requested, error)) {
    file = fs::weakly_canonical(requested, error);
    if (error) return "cannot resolve " + requested.string() + ": " + error.message();
  }
  // Missing folders (~/.config/autostart) are the user's alone whatever the umask: an entry
  // others could write there would run as the user at the next login.
  if (const auto failed = createPrivateDirectories(file.parent_path())) {
    return "cannot create " + file.parent_path().string() + ": " + failed.message();
  }

  mode_t mode = 0644;
  struct stat existing {};
  if (::stat(file.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  // The temporary file sits in the same folder because rename() works only within one file system.
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "cannot write beside " + file.string() + ": " + std::strerror(errno);
  // mkostemp() creates the file as 0600; fchmod() sets the wanted mode regardless of the umask.
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t written = 0; ok && written < content.size();) {
    // One call may write only part of the content, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  const int savedErrno = errno;
  // The data must reach the disk before the rename, or a crash could leave the final name with
  // incomplete content.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    // Picked before unlink(), which may change errno.
    const int why = ok ? errno : savedErrno;
    ::unlink(temp.c_str());
    return "cannot write " + file.string() + ": " + std::strerror(why);
  }
  return std::nullopt;
}

}  // namespace corvane::xdg
