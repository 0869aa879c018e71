// A desktop entry file from any bytes: the [Desktop Entry] group is read into unescaped keys,
// or the file is refused, never a crash. What escapeStringValue writes, the reader reads back.
// DesktopEntry::load reads a file, so each input goes to an in-memory file first.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzCheck.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"

using namespace corvane;
using namespace corvane::xdg;

namespace {

const std::filesystem::path& writeMemoryFile(std::string_view bytes) {
  static const int fd = [] {
    const int created = ::memfd_create("corvane-fuzz-entry", MFD_CLOEXEC);
    if (created < 0) std::abort();
    return created;
  }();
  static const std::filesystem::path file = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto entry = DesktopEntry::load(writeMemoryFile(bytes), "fuzz-entry")) {
    fuzz::require(entry->id == "fuzz-entry", "the id is the one given");
    for (const auto& [key, value] : entry->keys) {
      // A locale suffix may hold anything but brackets; the name before it is plain.
      const std::string_view name = std::string_view(key).substr(0, key.find('['));
      fuzz::require(!name.empty() && name.find_first_of("= \t\r\n") == std::string::npos,
                    "a key's name is one word", key);
      fuzz::require(key.find_first_of("=\n") == std::string::npos, "a key holds no = or line end",
                    key);
      fuzz::require(entry->value(key) == value, "a key reads back", key);
    }
    (void)entry->name();
    if (const auto exec = entry->value("Exec")) (void)ExecLine::parse(*exec);
  }

  // The bytes as the value of a key: written escaped, they read back unchanged, up to the
  // first NUL or line end they cannot hold unescaped (escapeStringValue escapes both ends).
  const std::string file = "[Desktop Entry]\nComment=" + escapeStringValue(bytes) + "\n";
  const auto entry = DesktopEntry::load(writeMemoryFile(file), "fuzz-entry");
  fuzz::require(entry.has_value(), "an entry with one escaped key loads", file);
  fuzz::require(entry->value("Comment") == bytes, "an escaped value reads back", file);
  return 0;
}
