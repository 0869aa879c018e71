#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace corvane
