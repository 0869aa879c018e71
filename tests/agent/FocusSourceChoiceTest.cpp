/*
 * Checks how four environment variables are turned into a session kind: Wayland or X11, and
 * whether the desktop is KDE or GNOME. A table gives the variables and the four expected flags,
 * and the loop sets them up and reads the kind once per row.
 */
#include "FocusSourceChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace corvane {
namespace {

TEST(FocusSourcesTest, SessionKindFromEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::string> sessionType, waylandDisplay, display, desktop;
    bool wayland, x11, kde, gnome;
  };
  // The desktop variable is a list split at colons and compared by whole names: "ubuntu:GNOME"
  // counts as GNOME, while "GNOME-Classic:KDEx" counts as neither. A stated session type outranks
  // the displays, so "x11" with "wayland-1" set is still X11.
  const Case cases[] = {
      {"X11 session", "x11", std::nullopt, ":0", "XFCE", false, true, false, false},
      // XWayland sets DISPLAY too; the session is still Wayland.
      {"Plasma on Wayland", "wayland", "wayland-0", ":1", "KDE", true, false, true, false},
      {"GNOME among others", "wayland", "wayland-0", ":0", "ubuntu:GNOME", true, false, false,
       true},
      {"desktop names ignore case", "wayland", "wayland-0", std::nullopt, "gnome", true, false,
       false, true},
      {"a part of a name is no name", "wayland", "wayland-0", std::nullopt, "GNOME-Classic:KDEx",
       true, false, false, false},
      {"Wayland display without a session type", std::nullopt, "wayland-1", ":0", "sway", true,
       false, false, false},
      {"an X11 session wins over a stray Wayland display", "x11", "wayland-1", ":0", std::nullopt,
       false, true, false, false},
      {"a Wayland session without its display", "wayland", std::nullopt, ":0", std::nullopt, true,
       false, false, false},
      {"no display at all", "tty", std::nullopt, std::nullopt, std::nullopt, false, false, false,
       false},
      {"an empty Wayland display is none", std::nullopt, "", ":0", "", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created inside the loop, so one row's variables are not carried into the next through a
    // shared object.
    testing::ScopedEnvironment environment;
    environment.set("XDG_SESSION_TYPE", c.sessionType);
    environment.set("WAYLAND_DISPLAY", c.waylandDisplay);
    environment.set("DISPLAY", c.display);
    environment.set("XDG_CURRENT_DESKTOP", c.desktop);
    const SessionKind kind = sessionKindFromEnvironment();
    EXPECT_EQ(kind.wayland, c.wayland);
    EXPECT_EQ(kind.x11, c.x11);
    EXPECT_EQ(kind.kde, c.kde);
    EXPECT_EQ(kind.gnome, c.gnome);
  }
}

}  // namespace
}  // namespace corvane
