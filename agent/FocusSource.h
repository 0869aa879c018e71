#pragma once

#include <functional>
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

  /// Told when the source starts seeing focus (`seeing`, once the window in front at that
  /// moment, if any, was reported) and when it loses its way of seeing it (with why).
  using SightListener = std::function<void(bool seeing, const std::string& why)>;

  virtual ~FocusSource() = default;

  void setSightListener(SightListener listener) { sight_ = std::move(listener); }

  /// Reports windows coming to the front until `stopFd` becomes readable or the session's
  /// display or bus goes away.
  virtual StopReason run(int stopFd, const Listener& listener) = 0;

 protected:
  void tellSight(bool seeing, const std::string& why = {}) {
    if (sight_) sight_(seeing, why);
  }

 private:
  SightListener sight_;
};

}  // namespace corvane
