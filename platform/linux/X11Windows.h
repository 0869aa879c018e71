#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/AppMatcher.h"

namespace corvane::xdg {

/// What each top-level window of the X display in $DISPLAY tells about its application:
/// WM_CLASS and _GTK_APPLICATION_ID of every window in the window manager's _NET_CLIENT_LIST.
/// A display that cannot be reached, or that has not answered within `patience`, is the error
/// text; no windows listed is an empty list. Only an X11 session's truth: the caller checks the
/// session, since under Wayland the display shows XWayland's windows alone.
std::variant<std::vector<WindowIdentity>, std::string> topLevelWindows(
    std::chrono::milliseconds patience);

}  // namespace corvane::xdg
