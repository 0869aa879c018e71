#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "FocusSource.h"
#include "platform/linux/AppMatcher.h"

namespace corvane {

/// Whether `name` has an owner on the session bus; false when there is no session bus.
bool sessionBusNameHasOwner(const char* name);

/// What the desktop shells' routes (KWinScriptFocus, GnomeShellExtensionFocus) share.
namespace sessionbus {

inline constexpr int kCallTimeoutMs = 5000;

/// The session bus with the agent's loop around it: the stop descriptor and a closed bus end
/// the loop. One such session serves either desktop shell.
class BusLoop {
 public:
  static std::variant<std::unique_ptr<BusLoop>, std::string> connect();

  ~BusLoop();

  GDBusConnection* bus() const { return bus_; }

  FocusSource::StopReason run(int stopFd);

 private:
  explicit BusLoop(GDBusConnection* bus);

  GDBusConnection* bus_;
  GMainLoop* loop_;
  gulong closedHandler_ = 0;
  FocusSource::StopReason reason_ = FocusSource::StopReason::SessionEnded;
};

std::optional<std::string> nonEmpty(const char* text);

std::optional<std::string> desktopIdOf(const char* fileName);

std::optional<pid_t> pidOf(long long value);

/// The window a shell describes: its application's desktop file id (the strongest claim), its
/// class and instance where X11 has WM_CLASS, and the process.
xdg::WindowIdentity identityOf(const char* desktopFile, const char* wmClass,
                               const char* wmClassInstance, std::optional<pid_t> pid);

void warn(const std::string& message);

}  // namespace sessionbus

}  // namespace corvane
