/*
 * Derives the session flags from environment variables alone, without contacting a display server.
 * An unset variable and an empty one count the same. Wayland is decided first because the X11 flag
 * requires it to be false.
 */
#include "platform/linux/SessionKind.h"

#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

/// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME", "KDE").
bool desktopNamed(std::string_view desktops, std::string_view name) {
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    // For "ubuntu:GNOME" and "GNOME", the first entry fails on length, 6 against 5, and the second
    // matches.
    const auto entry = desktops.substr(0, colon);
    if (entry.size() == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        same = lower(entry[i]) == lower(name[i]);
      }
      if (same) return true;
    }
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionKind sessionKindFromEnvironment() {
  SessionKind kind;
  const auto type = environment("XDG_SESSION_TYPE");
  // An explicit x11 type outweighs WAYLAND_DISPLAY; an unset or other type, such as tty, lets that
  // variable decide.
  kind.wayland = type == "wayland" || (type != "x11" && !environment("WAYLAND_DISPLAY").empty());
  kind.x11 = !kind.wayland && !environment("DISPLAY").empty();
  const auto desktops = environment("XDG_CURRENT_DESKTOP");
  kind.kde = desktopNamed(desktops, "KDE");
  kind.gnome = desktopNamed(desktops, "GNOME");
  return kind;
}

}  // namespace corvane
