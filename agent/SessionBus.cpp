#include "SessionBus.h"

#include "AgentOutput.h"

#include <glib-unix.h>

#include <string_view>

namespace corvane {

namespace sessionbus {

std::variant<std::unique_ptr<BusLoop>, std::string> BusLoop::connect() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = "cannot connect to the session bus: ";
    message += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
  }
  // GLib's default would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return std::unique_ptr<BusLoop>(new BusLoop(bus));
}

BusLoop::~BusLoop() {
  g_signal_handler_disconnect(bus_, closedHandler_);
  g_main_loop_unref(loop_);
  g_object_unref(bus_);
}

FocusSource::StopReason BusLoop::run(int stopFd) {
  reason_ = FocusSource::StopReason::SessionEnded;
  if (g_dbus_connection_is_closed(bus_)) return reason_;
  const guint stopWatch = g_unix_fd_add(
      stopFd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto& self = *static_cast<BusLoop*>(data);
        self.reason_ = FocusSource::StopReason::Requested;
        g_main_loop_quit(self.loop_);
        return G_SOURCE_REMOVE;
      },
      this);
  g_main_loop_run(loop_);
  if (reason_ != FocusSource::StopReason::Requested) g_source_remove(stopWatch);
  return reason_;
}

BusLoop::BusLoop(GDBusConnection* bus) : bus_(bus), loop_(g_main_loop_new(nullptr, FALSE)) {
  closedHandler_ = g_signal_connect(
      bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
        g_main_loop_quit(static_cast<BusLoop*>(data)->loop_);
      }),
      this);
}

std::optional<std::string> nonEmpty(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

std::optional<std::string> desktopIdOf(const char* fileName) {
  auto id = nonEmpty(fileName);
  constexpr std::string_view kSuffix = ".desktop";
  if (id && id->ends_with(kSuffix)) id->resize(id->size() - kSuffix.size());
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::optional<pid_t> pidOf(long long value) {
  if (value <= 0 || value > 0x3fffffff) return std::nullopt;
  return static_cast<pid_t>(value);
}

xdg::WindowIdentity identityOf(const char* desktopFile, const char* wmClass,
                               const char* wmClassInstance, std::optional<pid_t> pid) {
  xdg::WindowIdentity identity;
  identity.gtkApplicationId = desktopIdOf(desktopFile);
  identity.wmClassClass = nonEmpty(wmClass);
  identity.wmClassInstance = nonEmpty(wmClassInstance);
  identity.pid = pid;
  return identity;
}

void warn(const std::string& message) {
  say(message);
}

}  // namespace sessionbus

bool sessionBusNameHasOwner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      sessionbus::kCallTimeoutMs, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

}  // namespace corvane
