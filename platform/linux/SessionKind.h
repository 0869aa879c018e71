#pragma once

namespace corvane {

/// The kind of session a program runs in, from its environment.
struct SessionKind {
  bool wayland = false;  // XDG_SESSION_TYPE=wayland, or a Wayland display given
  bool x11 = false;      // an X display given, and no Wayland session
  bool kde = false;      // XDG_CURRENT_DESKTOP names KDE
  bool gnome = false;    // XDG_CURRENT_DESKTOP names GNOME
};

SessionKind sessionKindFromEnvironment();

}  // namespace corvane
