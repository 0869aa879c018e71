/*
 * Names the agent's lock file, composes its text and reads it back. readAgentPresence first asks
 * whether the lock is held and reads the text only then, since what an ended agent left behind
 * says nothing of a running one. A malformed text or an unknown status leaves `running` true but
 * both the instance and the status empty.
 */
#include "storage/AgentPresence.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace corvane {

namespace {

constexpr std::size_t kInstanceSize = 32;
// readAgentPresence recognises only the statuses listed here, so a new one must be added to this
// array too.
constexpr std::array kStatuses = {AgentStatus::starting, AgentStatus::watching, AgentStatus::unseen,
                                  AgentStatus::unsaved};

bool isInstance(std::string_view text) {
  return text.size() == kInstanceSize &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string_view agentStatusName(AgentStatus status) {
  switch (status) {
    case AgentStatus::starting:
      return "starting";
    case AgentStatus::watching:
      return "watching";
    case AgentStatus::unseen:
      return "unseen";
    case AgentStatus::unsaved:
      return "unsaved";
  }
  return "unknown";
}

std::filesystem::path agentLockFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    return std::filesystem::path(runtime) / "corvane" / "agent.lock";
  }
  return std::filesystem::path("/tmp") / ("corvane-" + std::to_string(::getuid())) / "agent.lock";
}

bool agentLockHeld(int fd) {
  // A read lock is what this probe would take; a write lock held elsewhere conflicts with it,
  // and the kernel then describes that lock instead of taking any.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // The kernel sets l_type to F_UNLCK when nothing conflicts. A failed call counts as not held.
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

AgentPresence readAgentPresence(const std::filesystem::path& lockFile) {
  AgentPresence presence;
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return presence;
  presence.running = agentLockHeld(fd);
  char buffer[kAgentLockTextSize];
  const ssize_t size = presence.running ? ::pread(fd, buffer, sizeof buffer, 0) : 0;
  ::close(fd);
  if (size != static_cast<ssize_t>(kAgentLockTextSize)) return presence;
  const std::string_view text(buffer, kAgentLockTextSize);
  if (!isInstance(text.substr(0, kInstanceSize)) || text[kInstanceSize] != ' ' ||
      text.back() != '\n') {
    return presence;
  }
  // Of the 42 bytes, 32 are the instance, one the space and one the newline, which leaves 8 for
  // the status. Cutting at the first space drops the padding; a full-length word such as
  // "watching" has none and stays whole.
  std::string_view word = text.substr(kInstanceSize + 1, text.size() - kInstanceSize - 2);
  word = word.substr(0, word.find(' '));
  for (const AgentStatus status : kStatuses) {
    if (agentStatusName(status) == word) presence.status = status;
  }
  if (presence.status) presence.instance = text.substr(0, kInstanceSize);
  return presence;
}

// `instance` must be 32 characters: a longer one would push the status past the size at which
// resize cuts.
std::string agentLockText(std::string_view instance, AgentStatus status) {
  std::string text(instance);
  text += ' ';
  text += agentStatusName(status);
  // Padded to the longest status, then the line's end.
  text.resize(kAgentLockTextSize - 1, ' ');
  text += '\n';
  return text;
}

}  // namespace corvane
