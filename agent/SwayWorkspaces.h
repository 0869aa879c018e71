#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FocusSource.h"

namespace corvane {

/// Sway's workspace in front, through its IPC socket ($SWAYSOCK): asked once, then followed by
/// its workspace events. The wlroots protocol the agent sees windows through has no workspaces;
/// this is Sway's own. A workspace without a number (one named "web" alone) is none.
class SwayWorkspaces {
 public:
  /// Connects and subscribes; none when $SWAYSOCK is unset or does not answer.
  static std::unique_ptr<SwayWorkspaces> connect();
  ~SwayWorkspaces();
  SwayWorkspaces(const SwayWorkspaces&) = delete;
  SwayWorkspaces& operator=(const SwayWorkspaces&) = delete;

  /// The workspace in front when connected.
  const std::optional<FocusSource::Workspace>& initial() const { return initial_; }
  /// Readable when an event waits.
  int fd() const { return fd_; }
  /// Reads the waiting event: the workspace now in front when it changed; none for an event of
  /// no consequence. False when Sway went away.
  bool read(std::optional<std::optional<FocusSource::Workspace>>& changed);

 private:
  explicit SwayWorkspaces(int fd) : fd_(fd) {}
  bool send(unsigned type, const std::string& payload);
  /// The next message, its type and payload; false when the socket closed or broke.
  bool receive(unsigned& type, std::string& payload);

  int fd_;
  std::optional<FocusSource::Workspace> initial_;
};

}  // namespace corvane
