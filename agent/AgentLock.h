#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <variant>

#include "storage/AgentPresence.h"

namespace corvane {

/// The exclusive lock on <runtime dir>/agent.lock, held for the agent's whole life. It keeps a
/// second agent from running, and Corvane tests it to tell whether an agent runs and whether
/// the focus records it reads were written by that agent (AgentPresence.h).
class AgentLock {
 public:
  struct HeldByAnother {};

  /// The lock, HeldByAnother when another agent has it, or why it could not be taken. The
  /// file then names a new instance id, with the status "starting".
  static std::variant<AgentLock, HeldByAnother, std::string> acquire(
      const std::filesystem::path& runtimeDirectory);

  /// This agent's id: 32 random hex digits, new at every start.
  const std::string& instance() const { return instance_; }

  /// Writes `status` into the lock file, where Corvane reads it (any thread); a status equal
  /// to the last one written is not written again.
  void announce(AgentStatus status);

  ~AgentLock();
  AgentLock(AgentLock&& other) noexcept;
  AgentLock& operator=(AgentLock&&) = delete;
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;

 private:
  AgentLock(int fd, std::string instance) : fd_(fd), instance_(std::move(instance)) {}
  int fd_;
  std::string instance_;
  std::mutex mutex_;
  bool announced_ = false;
  AgentStatus status_ = AgentStatus::starting;
};

}  // namespace corvane
