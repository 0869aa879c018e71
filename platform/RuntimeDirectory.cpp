#include "platform/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane {

namespace {

namespace fs = std::filesystem;

RuntimeDirectory makePrivateDirectory(const fs::path& dir) {
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return "cannot create " + dir.string() + ": " + std::strerror(errno);
  }
  // Checked through a descriptor opened without following links, so what is checked is what
  // was opened.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return dir.string() + " is not a directory: " + std::strerror(errno);
  // The umask may have taken bits from a directory made just now.
  if (created) ::fchmod(fd, 0700);
  struct stat info {};
  const int statResult = ::fstat(fd, &info);
  ::close(fd);
  if (statResult != 0) return "cannot inspect " + dir.string() + ": " + std::strerror(errno);
  if (info.st_uid != ::getuid()) return dir.string() + " belongs to another user";
  if ((info.st_mode & 07777) != 0700) return dir.string() + " is open to other users";
  return dir;
}

}  // namespace

RuntimeDirectory runtimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return makePrivateDirectory(fs::path(runtime) / "corvane");
  }
  return makePrivateDirectory(fs::path("/tmp") / ("corvane-" + std::to_string(::getuid())));
}

}  // namespace corvane
