#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/AppMatcher.h"

namespace corvane {

/// Follows the window manager's _NET_ACTIVE_WINDOW on the root window of an X display and tells
/// what each active window says about its application.
class X11ActiveWindow {
 public:
  using Window = std::uint32_t;

  enum class StopReason { Requested, ConnectionLost };

  /// Connects to $DISPLAY; on failure, a message for the user.
  static std::variant<std::unique_ptr<X11ActiveWindow>, std::string> connect();

  ~X11ActiveWindow();
  X11ActiveWindow(const X11ActiveWindow&) = delete;
  X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

  /// The active window now; none when the property is unset or names no window.
  std::optional<Window> activeWindow();

  /// What the window tells about its application; none when it vanished during the query.
  std::optional<xdg::WindowIdentity> identify(Window window);

  /// Calls `onActivated` with each newly active window until `stopFd` becomes readable or the
  /// connection to the X server breaks. `initial` is the window active before watching began.
  StopReason watch(std::optional<Window> initial, int stopFd,
                   const std::function<void(Window)>& onActivated);

 private:
  struct Impl;
  explicit X11ActiveWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
