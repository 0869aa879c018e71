#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/AgentPresence.h"

namespace corvane::testing {

/// Plays the running agent's part on a lock file: holds the open-file-description lock the
/// agent holds (seen from any other descriptor, in this process too) and writes its id and
/// status as the agent does.
class HeldAgentLock {
 public:
  HeldAgentLock(const std::filesystem::path& file, std::string instance, AgentStatus status)
      : instance_(std::move(instance)) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
    announce(status);
  }
  ~HeldAgentLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldAgentLock(const HeldAgentLock&) = delete;
  HeldAgentLock& operator=(const HeldAgentLock&) = delete;

  void announce(AgentStatus status) {
    const std::string text = agentLockText(instance_, status);
    if (fd_ < 0 || ::pwrite(fd_, text.data(), text.size(), 0) != ssize_t(text.size())) {
      held_ = false;
    }
  }
  /// Whether the lock was taken and the text written.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  std::string instance_;
  bool held_ = false;
};

}  // namespace corvane::testing
