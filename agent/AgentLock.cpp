#include "AgentLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace corvane {

namespace {

std::string newInstance() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unique enough among one user's agents when the kernel has no entropy to give yet.
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace

std::variant<AgentLock, AgentLock::HeldByAnother, std::string> AgentLock::acquire(
    const std::filesystem::path& runtimeDirectory) {
  const auto path = runtimeDirectory / "agent.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  // The flock is what earlier versions of Corvane and of the agent test; the open-file-
  // description lock is what this version tests, without taking a lock of its own.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    if (error == EWOULDBLOCK) return HeldByAnother{};
    return "cannot lock " + path.string() + ": " + std::strerror(error);
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES) return HeldByAnother{};
    return "cannot lock " + path.string() + ": " + std::strerror(error);
  }
  AgentLock lock(fd, newInstance());
  // An older agent's file is empty; this one's text has a fixed size, rewritten in place.
  if (::ftruncate(fd, 0) != 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
  lock.announce(AgentStatus::starting);
  return lock;
}

void AgentLock::announce(AgentStatus status) {
  std::lock_guard guard(mutex_);
  if (announced_ && status == status_) return;
  const std::string text = agentLockText(instance_, status);
  // The runtime directory is a tmpfs: a write of 42 bytes there fails only on a broken system,
  // and Corvane then reads the agent as starting, which believes none of its records.
  if (::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    announced_ = true;
    status_ = status;
  }
}

AgentLock::AgentLock(AgentLock&& other) noexcept
    : fd_(other.fd_),
      instance_(std::move(other.instance_)),
      announced_(other.announced_),
      status_(other.status_) {
  other.fd_ = -1;
}

AgentLock::~AgentLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
