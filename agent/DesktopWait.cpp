#include "DesktopWait.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvane {

namespace {

/// The socket of the session's display, when the environment names one.
std::optional<std::filesystem::path> displaySocket(const SessionKind& session) {
  if (session.wayland) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
    if (display.front() == '/') return std::filesystem::path(display);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    return std::filesystem::path(runtime) / display;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return std::nullopt;
  std::string number(display + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + number);
}

/// Whether a server answers on the socket: a file left behind by a compositor that was killed
/// refuses the connection.
bool answers(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// How often a lost display's socket is asked whether it answers again.
constexpr std::chrono::milliseconds kKnockInterval{50};

struct Wait {
  GMainLoop* loop = nullptr;
  DesktopWaitResult result = DesktopWaitResult::timedOut;
  std::string socketName;
  std::filesystem::path socketPath;
  int inotifyFd = -1;

  void finish(DesktopWaitResult outcome) {
    result = outcome;
    g_main_loop_quit(loop);
  }
};

/// A bus name's first answer tells what is there already; only a later owner is a change.
struct NameWatch {
  Wait* wait = nullptr;
  bool answered = false;
};

void nameAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& watch = *static_cast<NameWatch*>(data);
  const bool first = !watch.answered;
  watch.answered = true;
  if (!first) watch.wait->finish(DesktopWaitResult::changed);
}

void nameVanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<NameWatch*>(data)->answered = true;
}

}  // namespace

DesktopWaitResult waitForDesktop(int stopFd, const SessionKind& session, bool displayLost,
                                 std::optional<std::chrono::milliseconds> limit) {
  const auto socket = displaySocket(session);
  if (displayLost && socket && answers(*socket)) return DesktopWaitResult::changed;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // A connection of its own, made in this context: the shared one would tell of its closing
  // in a context nobody runs while the agent waits here.
  GDBusConnection* bus = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  if (!socket && bus == nullptr) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return DesktopWaitResult::nothingToWatch;
  }

  Wait wait;
  wait.loop = g_main_loop_new(context, FALSE);

  GSource* stop = g_unix_fd_source_new(stopFd, G_IO_IN);
  g_source_set_callback(stop, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                          static_cast<Wait*>(data)->finish(DesktopWaitResult::stopRequested);
                          return G_SOURCE_REMOVE;
                        }),
                        &wait, nullptr);
  g_source_attach(stop, context);

  GSource* inotify = nullptr;
  if (socket) {
    wait.socketName = socket->filename().string();
    wait.inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (wait.inotifyFd >= 0 && inotify_add_watch(wait.inotifyFd, socket->parent_path().c_str(),
                                                 IN_CREATE | IN_MOVED_TO) >= 0) {
      inotify = g_unix_fd_source_new(wait.inotifyFd, G_IO_IN);
      g_source_set_callback(
          inotify, G_SOURCE_FUNC(+[](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto& self = *static_cast<Wait*>(data);
            alignas(inotify_event) char buffer[4096];
            ssize_t size;
            while ((size = ::read(fd, buffer, sizeof buffer)) > 0) {
              for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && self.socketName == event->name) {
                  self.finish(DesktopWaitResult::changed);
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
              }
            }
            return G_SOURCE_CONTINUE;
          }),
          &wait, nullptr);
      g_source_attach(inotify, context);
    }
    // Created between the first look and the watch: look once more, now that it is watched.
    if (std::filesystem::exists(*socket) && displayLost && answers(*socket)) {
      wait.result = DesktopWaitResult::changed;
    }
  }

  // A compositor makes its socket before it listens on it, and a lost display's socket may be
  // there already: its creation is then no news, so while the display is lost a socket that is
  // present is asked again until it answers.
  GSource* knock = nullptr;
  if (socket && displayLost) {
    wait.socketPath = *socket;
    knock = g_timeout_source_new(kKnockInterval.count());
    g_source_set_callback(
        knock,
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<Wait*>(data);
          if (std::filesystem::exists(self.socketPath) && answers(self.socketPath)) {
            self.finish(DesktopWaitResult::changed);
          }
          return G_SOURCE_CONTINUE;
        },
        &wait, nullptr);
    g_source_attach(knock, context);
  }

  GSource* timer = nullptr;
  if (limit) {
    timer = g_timeout_source_new(static_cast<guint>(limit->count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          static_cast<Wait*>(data)->finish(DesktopWaitResult::timedOut);
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timer, context);
  }

  // The desktop shells that offer a route of their own, on the session bus.
  NameWatch kwin{&wait};
  NameWatch shell{&wait};
  guint watches[2] = {0, 0};
  gulong closedHandler = 0;
  if (bus != nullptr) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The session's bus going away is the session ending: nothing will come to watch.
    closedHandler = g_signal_connect(
        bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
          static_cast<Wait*>(data)->finish(DesktopWaitResult::nothingToWatch);
        }),
        &wait);
    watches[0] = g_bus_watch_name_on_connection(bus, "org.kde.KWin", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                nameAppeared, nameVanished, &kwin, nullptr);
    watches[1] =
        g_bus_watch_name_on_connection(bus, "org.gnome.Shell", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       nameAppeared, nameVanished, &shell, nullptr);
  }

  if (wait.result != DesktopWaitResult::changed) g_main_loop_run(wait.loop);

  for (const guint watch : watches) {
    if (watch != 0) g_bus_unwatch_name(watch);
  }
  if (bus != nullptr) {
    if (closedHandler != 0) g_signal_handler_disconnect(bus, closedHandler);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  for (GSource* source : {stop, inotify, knock, timer}) {
    if (source == nullptr) continue;
    g_source_destroy(source);
    g_source_unref(source);
  }
  if (wait.inotifyFd >= 0) ::close(wait.inotifyFd);
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  // Callbacks of the unwatched names may still be queued in the context: drain before it goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  return wait.result;
}

}  // namespace corvane
