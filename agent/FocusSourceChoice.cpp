/*
 * Tries the ways of seeing focus in a fixed order and returns a connected source, a NoFocusSource
 * or an error text. Without Wayland only X11 is tried; on Wayland the wlroots protocol comes first
 * whatever the desktop, then KWin, then GNOME Shell. A failed KWin or GNOME connection is returned
 * as an error and does not fall through, whereas a wlroots failure is only remembered for the
 * final message.
 */
#include "FocusSourceChoice.h"

#include "GnomeShellExtensionFocus.h"
#include "KWinScriptFocus.h"
#include "SessionBus.h"
#include "WlrForeignToplevel.h"
#include "X11ActiveWindow.h"

namespace corvane {

namespace {

// Widens a connector's result: an error text is copied as it is, and the source moves into a base
// pointer.
template <typename Source>
std::variant<std::unique_ptr<FocusSource>, NoFocusSource, std::string> adopt(
    std::variant<std::unique_ptr<Source>, std::string> connected) {
  if (auto* error = std::get_if<std::string>(&connected)) return *error;
  return std::unique_ptr<FocusSource>(std::move(std::get<std::unique_ptr<Source>>(connected)));
}

}  // namespace

std::variant<std::unique_ptr<FocusSource>, NoFocusSource, std::string> chooseFocusSource(
    const SessionKind& session, const std::filesystem::path& kwinScript) {
  if (!session.wayland) {
    if (!session.x11) return std::string("cannot open the X display (unset)");
    auto connected = X11ActiveWindow::connect();
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    return std::unique_ptr<FocusSource>(
        std::move(std::get<std::unique_ptr<X11ActiveWindow>>(connected)));
  }

  // The compositor's own protocol first: where it is offered it is the truth.
  std::string waylandProblem;
  auto wlroots = WlrForeignToplevel::connect();
  if (auto* source = std::get_if<std::unique_ptr<WlrForeignToplevel>>(&wlroots)) {
    return std::unique_ptr<FocusSource>(std::move(*source));
  }
  if (auto* error = std::get_if<std::string>(&wlroots)) waylandProblem = *error;

  // The session's flag spares the bus query; the name's owner finds a KWin that the flag misses.
  if (session.kde || sessionBusNameHasOwner("org.kde.KWin")) {
    return adopt(KWinScriptFocus::connect(kwinScript));
  }
  if (session.gnome || sessionBusNameHasOwner("org.gnome.Shell")) {
    return adopt(GnomeShellExtensionFocus::connect());
  }
  std::string message =
      "this Wayland session offers no way to see which application is in front (neither "
      "wlroots' foreign-toplevel protocol, nor KWin, nor GNOME Shell)";
  if (!waylandProblem.empty()) message += "; " + waylandProblem;
  return NoFocusSource{message +
                       ". No application is recorded: the rules by source "
                       "application do not apply."};
}

}  // namespace corvane
