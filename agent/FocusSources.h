#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "FocusSource.h"

namespace corvane {

/// The kind of session the agent runs in, from its environment.
struct SessionKind {
  bool wayland = false;  // XDG_SESSION_TYPE=wayland, or a Wayland display given
  bool x11 = false;      // an X display given, and no Wayland session
  bool kde = false;      // XDG_CURRENT_DESKTOP names KDE
  bool gnome = false;    // XDG_CURRENT_DESKTOP names GNOME
};

SessionKind sessionKindFromEnvironment();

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
