#pragma once

#include <memory>
#include <string>
#include <variant>

#include "FocusSource.h"

namespace corvane {

/// The frontmost application on wlroots compositors (Sway, Hyprland, labwc, Wayfire, river):
/// the toplevel list of zwlr_foreign_toplevel_manager_v1, where the toplevel whose state
/// gains "activated" is the one brought to the front. Its app_id stands where X11 has
/// WM_CLASS.
class WlrForeignToplevel : public FocusSource {
 public:
  struct Unsupported {};

  /// Connects to $WAYLAND_DISPLAY; Unsupported when the compositor does not offer the
  /// protocol, or why the display cannot be used.
  static std::variant<std::unique_ptr<WlrForeignToplevel>, Unsupported, std::string> connect();

  ~WlrForeignToplevel() override;
  WlrForeignToplevel(const WlrForeignToplevel&) = delete;
  WlrForeignToplevel& operator=(const WlrForeignToplevel&) = delete;

  StopReason run(int stopFd, const Listener& listener) override;

 private:
  struct Impl;
  explicit WlrForeignToplevel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
