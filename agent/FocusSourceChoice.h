#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "FocusSource.h"
#include "platform/linux/SessionKind.h"

namespace corvane {

/// No route to the frontmost application in this session; `message` tells the user why.
struct NoFocusSource {
  std::string message;
};

/// The one place that picks how the agent sees focus: on Wayland the compositor's own route
/// (wlroots' foreign-toplevel list, the KWin script, the GNOME Shell extension), on X11
/// _NET_ACTIVE_WINDOW, never X11 on a Wayland session, where it sees only XWayland windows
/// and would keep naming one while native windows have the focus. `kwinScript` is the
/// installed KWin script. The error text when the session's display cannot be used at all.
std::variant<std::unique_ptr<FocusSource>, NoFocusSource, std::string> chooseFocusSource(
    const SessionKind& session, const std::filesystem::path& kwinScript);

}  // namespace corvane
