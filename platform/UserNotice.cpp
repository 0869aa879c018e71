/*
 * Puts short messages before the user, on standard error and as desktop notifications over D-Bus.
 * The three public functions escape their text for markup and hand it to `notify`, which loads GIO
 * with dlopen, finds the session bus, opens a connection of its own and makes one blocking Notify
 * call. Any step of that chain may fail, and the notification is then dropped without a word,
 * since the caller has no better way to report it. `warnUserOnce` also keeps a marker file in the
 * runtime directory to stay quiet on later starts.
 */
#include "platform/UserNotice.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/RuntimeDirectory.h"

namespace corvane {
namespace {

// GIO is loaded here, on the error path only: a link that reaches its browser never pays for it.
struct Gio {
  // decltype takes the signatures from the GIO headers without referring to the symbols, so the
  // executable needs no link to GIO.
  decltype(&g_dbus_address_escape_value) escapeValue = nullptr;
  decltype(&g_dbus_connection_new_for_address_sync) connect = nullptr;
  decltype(&g_dbus_connection_call_sync) call = nullptr;
  decltype(&g_variant_new) variantNew = nullptr;
  decltype(&g_variant_unref) variantUnref = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_free) free = nullptr;

  // Fills every pointer or returns false; after false some may still be null, so the struct must
  // not be used. The library is never closed, which keeps the pointers valid until the process
  // ends.
  bool load() {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto resolve = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    // dlsym on a handle also searches the library's dependencies, so the GLib and GObject
    // functions are found through the GIO handle.
    return resolve(escapeValue, "g_dbus_address_escape_value") &&
           resolve(connect, "g_dbus_connection_new_for_address_sync") &&
           resolve(call, "g_dbus_connection_call_sync") && resolve(variantNew, "g_variant_new") &&
           resolve(variantUnref, "g_variant_unref") && resolve(objectUnref, "g_object_unref") &&
           resolve(errorFree, "g_error_free") && resolve(free, "g_free");
  }
};

// The session bus as GIO finds it, but never "autolaunch:": a bus started for one notice would
// outlive the process and reach no one's desktop.
std::optional<std::string> sessionBusAddress(const Gio& gio) {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  // A path that is missing or is not a socket counts as no bus, which spares a connection attempt
  // bound to fail.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // Characters such as a comma or semicolon have a meaning in D-Bus addresses, so the path is
  // percent-escaped. The result belongs to GLib's allocator and goes back through `g_free` once
  // copied.
  char* escaped = gio.escapeValue(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  gio.free(escaped);
  return address;
}

// Notification bodies may carry markup, so the link's and the path's characters are escaped.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `body` must already be escaped, while `summary` is plain text. Blocks the caller, for up to 5000
// ms in the Notify call alone.
void notify(const char* icon, const char* summary, const std::string& body) {
  Gio gio;
  if (!gio.load()) return;
  const auto address = sessionBusAddress(gio);
  if (!address) return;
  GError* error = nullptr;
  GDBusConnection* connection =
      gio.connect(address->c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
  if (connection == nullptr) {
    if (error != nullptr) gio.errorFree(error);
    return;
  }
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  GVariant* parameters = gio.variantNew("(susssasa{sv}i)", "Corvane", 0U, icon, summary,
                                        body.c_str(), nullptr, nullptr, static_cast<gint32>(-1));
  // The call takes over the floating `parameters`, so they are not released here. On failure
  // `reply` is null and `error` is set.
  GVariant* reply =
      gio.call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               "org.freedesktop.Notifications", "Notify", parameters, nullptr,
               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) gio.variantUnref(reply);
  if (error != nullptr) gio.errorFree(error);
  gio.objectUnref(connection);
}

}  // namespace

void tellUser(const std::string& problem, const std::optional<std::string>& link) {
  if (::isatty(STDERR_FILENO) == 1) {
    if (link) {
      std::fprintf(stderr, "corvane: %s\ncorvane: the link was: %s\n", problem.c_str(),
                   link->c_str());
    } else {
      std::fprintf(stderr, "corvane: %s\n", problem.c_str());
    }
  }
  std::string body = escapeMarkup(problem);
  // The link goes on a line of its own; the "&" in "a?b&c" arrives as "&amp;" and is shown as
  // typed.
  if (link) body += "\n" + escapeMarkup(*link);
  notify("dialog-error", link ? "Corvane could not open a link" : "Corvane cannot start", body);
}

// `topic` becomes part of a file name, so it must hold no slash. The terminal line is printed
// before the marker is looked at, and so appears on every start.
void warnUserOnce(std::string_view topic, const std::string& summary, const std::string& problem) {
  if (::isatty(STDERR_FILENO) == 1) std::fprintf(stderr, "corvane: %s\n", problem.c_str());
  const RuntimeDirectory runtime = runtimeDirectory();
  if (const auto* directory = std::get_if<std::filesystem::path>(&runtime)) {
    const auto marker = *directory / ("told-" + std::string(topic));
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL makes creation the test itself: of two processes starting together, one creates the
    // marker and the other gets EEXIST. Any other failure to create it still leads to the
    // notification, as repeating a notice is better than losing it.
    if (fd < 0 && errno == EEXIST) return;
    if (fd >= 0) ::close(fd);
  }
  notify("dialog-warning", summary.c_str(), escapeMarkup(problem));
}

// Prints nothing to the terminal, so without a reachable session bus the message is lost.
void inform(const std::string& summary, const std::string& message) {
  notify("dialog-information", summary.c_str(), escapeMarkup(message));
}

}  // namespace corvane
