#include "AgentLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

std::variant<AgentLock, AgentLock::HeldByAnother, std::string> AgentLock::acquire(
    const std::filesystem::path& runtimeDirectory) {
  const auto path = runtimeDirectory / "agent.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    if (error == EWOULDBLOCK) return HeldByAnother{};
    return "cannot lock " + path.string() + ": " + std::strerror(error);
  }
  return AgentLock(fd);
}

AgentLock::AgentLock(AgentLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

AgentLock::~AgentLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
