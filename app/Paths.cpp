#include "Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace corvane {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return result->pw_dir;
  }
  // No home at all (a stripped-down container): the root keeps every derived path absolute.
  return "/";
}

std::filesystem::path resourceDirectory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  // <prefix>/bin/corvane -> <prefix>/share/corvane, in the build tree as after install.
  return executable.parent_path().parent_path() / "share" / "corvane";
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::error_code* error) {
  const auto failed = [error](int code) -> std::optional<std::string> {
    if (error) *error = std::error_code(code, std::generic_category());
    return std::nullopt;
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // Read straight into the string: a large buffer on the stack would cost a short-lived
  // process fresh stack pages, and the files read here are small.
  std::string bytes(4096, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (count > 0) {
      size += static_cast<std::size_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

}  // namespace corvane
