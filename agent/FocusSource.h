#pragma once

#include <functional>
#include <string>

#include "platform/linux/AppMatcher.h"

namespace corvane {

/// One way of learning which window the user brought to the front. A session offers one
/// of them, or none; FocusSources.h picks it.
class FocusSource {
 public:
  enum class StopReason { Requested, SessionEnded };

  /// Told about a window that came to the front; `initial` for the one found in front when
  /// watching began.
  using Listener = std::function<void(const xdg::WindowIdentity& window, bool initial)>;

  virtual ~FocusSource() = default;

  /// Reports windows coming to the front until `stopFd` becomes readable or the session's
  /// display or bus goes away.
  virtual StopReason run(int stopFd, const Listener& listener) = 0;
};

}  // namespace corvane
