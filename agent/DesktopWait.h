#pragma once

#include <chrono>
#include <optional>

#include "platform/linux/SessionKind.h"

namespace corvane {

enum class DesktopWaitResult {
  /// Something appeared that may give the agent a way to see focus: look again.
  changed,
  stopRequested,
  timedOut,
  /// No display socket to watch and no session bus: nothing can change.
  nothingToWatch,
};

/// Waits for the desktop to offer what the agent needs: the session's display
/// socket appearing ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, or /tmp/.X11-unix/X<n> for an X11
/// session), watched with inotify, or KWin or GNOME Shell taking its name on the session bus,
/// watched through the bus's NameOwnerChanged. For an agent started before the compositor or
/// the Shell, and for one whose compositor went away.
///
/// `displayLost`: the agent lost its connection to the display; a display that answers at once
/// (a compositor restarted before the wait began) is then a change too, and a socket that is
/// there but does not answer yet (a compositor between making it and listening on it) is asked
/// again every 50 ms. `limit`: how long to
/// wait at most; none waits until something changes or `stopFd` becomes readable.
DesktopWaitResult waitForDesktop(int stopFd, const SessionKind& session, bool displayLost,
                                 std::optional<std::chrono::milliseconds> limit);

}  // namespace corvane
