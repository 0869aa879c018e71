#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// What the agent says of itself in its lock file, besides holding it.
enum class AgentStatus {
  /// Set up, not yet reporting.
  starting,
  /// Sees focus, and its latest record is in the store.
  watching,
  /// Cannot see which application is in front (no way to in this session, or it was lost).
  unseen,
  /// Sees focus, but its latest record could not be saved: the stored one is older.
  unsaved,
};

/// The running agent as its lock file tells it. The agent holds an exclusive open-file-
/// description lock (and, for earlier versions of Corvane, a flock) on
/// <runtime dir>/agent.lock for its whole life, and keeps in the file its instance id and
/// status. Whether the lock is held is asked with F_OFD_GETLK, which takes no lock: a probe
/// that took one, however briefly, could make an agent starting at that moment believe
/// another one runs.
struct AgentPresence {
  /// Whether some process holds the lock.
  bool running = false;
  /// The holder's instance id (32 hex digits); empty when it has not written one (still
  /// starting, or a version that does not write one).
  std::string instance;
  std::optional<AgentStatus> status;
};

/// <runtime dir>/agent.lock: $XDG_RUNTIME_DIR/corvane/agent.lock, or
/// /tmp/corvane-<uid>/agent.lock when $XDG_RUNTIME_DIR is unset (as the runtime directory of
/// platform/RuntimeDirectory.h, which creates and checks the directory; this only names it).
std::filesystem::path agentLockFile();

/// Reads the lock file; not running when it is missing, unreadable or not locked.
AgentPresence readAgentPresence(const std::filesystem::path& lockFile);

/// Whether a lock is held on the open file `fd` by another open file description.
bool agentLockHeld(int fd);

/// The lock file's content: the instance id and the status, always kAgentLockTextSize bytes so
/// that a rewrite in place never leaves a tail of an older one.
std::string agentLockText(std::string_view instance, AgentStatus status);
inline constexpr std::size_t kAgentLockTextSize = 42;

/// "watching", "unseen" ...
std::string_view agentStatusName(AgentStatus status);

}  // namespace corvane
