#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "FocusSource.h"
#include "platform/linux/AppMatcher.h"

namespace corvane {

/// Follows the window manager's _NET_ACTIVE_WINDOW on the root window of an X display and tells
/// what each active window says about its application. Only an X11 session's truth: under
/// Wayland it sees XWayland windows alone.
class X11ActiveWindow : public FocusSource {
 public:
  using Window = std::uint32_t;

  /// Connects to $DISPLAY; on failure, a message for the user.
  static std::variant<std::unique_ptr<X11ActiveWindow>, std::string> connect();

  ~X11ActiveWindow() override;
  X11ActiveWindow(const X11ActiveWindow&) = delete;
  X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

  /// The active window now; none when the property is unset or names no window.
  std::optional<Window> activeWindow();

  /// The virtual desktop in front (_NET_CURRENT_DESKTOP, and its name from
  /// _NET_DESKTOP_NAMES); none when the window manager has none.
  std::optional<Workspace> currentWorkspace();

  /// What the window tells about its application; none when it vanished during the query.
  std::optional<xdg::WindowIdentity> identify(Window window);

  /// The window active at start, then each newly active window; a window that vanished
  /// before it could be asked about is left out.
  StopReason run(int stopFd, const Listener& listener) override;

 private:
  struct Impl;
  explicit X11ActiveWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
