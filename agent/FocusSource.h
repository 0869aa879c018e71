#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/AppMatcher.h"

namespace corvane {

/// One way of learning which window the user brought to the front. A session offers one
/// of them, or none; FocusSourceChoice.h picks it.
class FocusSource {
 public:
  /// SessionEnded: the session's bus went away. DisplayLost: the connection to the display
  /// (the compositor or the X server) went away, which a compositor's restart does too.
  enum class StopReason { Requested, SessionEnded, DisplayLost };

  /// Told about a window that came to the front; `initial` for the one found in front when
  /// watching began.
  using Listener = std::function<void(const xdg::WindowIdentity& window, bool initial)>;

  /// The workspace (virtual desktop) in front: its number, 1-based as desktops show them, and
  /// its name (empty when it has none).
  struct Workspace {
    int number = 0;
    std::string name;
    bool operator==(const Workspace&) const = default;
  };
  /// Told the workspace in front whenever it changes, and before each window reported; none
  /// where the desktop does not tell (then no record names one).
  using WorkspaceListener = std::function<void(const std::optional<Workspace>& workspace)>;

  /// Told when the source starts seeing focus (`seeing`, once the window in front at that
  /// moment, if any, was reported) and when it loses its way of seeing it (with why).
  using SightListener = std::function<void(bool seeing, const std::string& why)>;

  virtual ~FocusSource() = default;

  void setSightListener(SightListener listener) { sight_ = std::move(listener); }
  void setWorkspaceListener(WorkspaceListener listener) { workspace_ = std::move(listener); }

  /// Reports windows coming to the front until `stopFd` becomes readable or the session's
  /// display or bus goes away.
  virtual StopReason run(int stopFd, const Listener& listener) = 0;

 protected:
  void tellSight(bool seeing, const std::string& why = {}) {
    if (sight_) sight_(seeing, why);
  }
  void tellWorkspace(const std::optional<Workspace>& workspace) {
    if (workspace_) workspace_(workspace);
  }

 private:
  SightListener sight_;
  WorkspaceListener workspace_;
};

}  // namespace corvane
