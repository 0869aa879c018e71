#pragma once

#include <optional>
#include <string>

#include "platform/linux/Launcher.h"

class QWindow;

namespace corvane {

/// Startup tokens on the windows' side. A window shown for a link takes the focus with the
/// token the desktop gave Corvane (on Wayland through xdg-activation, on X11 as the window's
/// startup id), and a browser started after a key press in a window gets a fresh token made
/// for that press, so that its window may come to the front in turn.
class WindowActivation {
 public:
  /// Shows `window`, raises it and asks for the keyboard; with `token`, the way the display
  /// server grants that to a window the user asked for.
  static void show(QWindow& window, const std::optional<xdg::StartupToken>& token);

  /// A token for the program `appId` about to be started on behalf of the last input event in
  /// `window`; none when the display server offers none.
  static std::optional<xdg::StartupToken> tokenForLaunch(QWindow& window, const std::string& appId);
};

}  // namespace corvane
