#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace corvane {

/// The exclusive lock on <runtime dir>/agent.lock, held for the agent's whole life. It keeps a
/// second agent from running, and Corvane tests it to tell whether an agent runs.
class AgentLock {
 public:
  struct HeldByAnother {};

  /// The lock, HeldByAnother when another agent has it, or why it could not be taken.
  static std::variant<AgentLock, HeldByAnother, std::string> acquire(
      const std::filesystem::path& runtimeDirectory);

  ~AgentLock();
  AgentLock(AgentLock&& other) noexcept;
  AgentLock& operator=(AgentLock&&) = delete;
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;

 private:
  explicit AgentLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace corvane
