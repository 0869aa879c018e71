#include "platform/linux/X11Windows.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/linux/X11Text.h"

namespace corvane::xdg {

namespace {

// libxcb is loaded when windows are first asked for, not linked: only useOnlyRunningBrowsers
// asks, and a library loaded at start would cost every `corvane URL` its loading
// (docs/start-up.md).
struct Xcb {
  decltype(&::xcb_connect) connect;
  decltype(&::xcb_connection_has_error) connectionHasError;
  decltype(&::xcb_disconnect) disconnect;
  decltype(&::xcb_get_setup) getSetup;
  decltype(&::xcb_setup_roots_iterator) setupRootsIterator;
  decltype(&::xcb_screen_next) screenNext;
  decltype(&::xcb_intern_atom) internAtom;
  decltype(&::xcb_intern_atom_reply) internAtomReply;
  decltype(&::xcb_get_property) getProperty;
  decltype(&::xcb_get_property_reply) getPropertyReply;
  decltype(&::xcb_get_property_value) getPropertyValue;
  decltype(&::xcb_get_property_value_length) getPropertyValueLength;
};

const Xcb* loadXcb() {
  static Xcb loaded{};
  static bool complete = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: a scan that outlived its patience may still be using it.
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    complete = true;
    auto resolve = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      complete = complete && function != nullptr;
    };
    resolve(loaded.connect, "xcb_connect");
    resolve(loaded.connectionHasError, "xcb_connection_has_error");
    resolve(loaded.disconnect, "xcb_disconnect");
    resolve(loaded.getSetup, "xcb_get_setup");
    resolve(loaded.setupRootsIterator, "xcb_setup_roots_iterator");
    resolve(loaded.screenNext, "xcb_screen_next");
    resolve(loaded.internAtom, "xcb_intern_atom");
    resolve(loaded.internAtomReply, "xcb_intern_atom_reply");
    resolve(loaded.getProperty, "xcb_get_property");
    resolve(loaded.getPropertyReply, "xcb_get_property_reply");
    resolve(loaded.getPropertyValue, "xcb_get_property_value");
    resolve(loaded.getPropertyValueLength, "xcb_get_property_value_length");
  });
  return complete ? &loaded : nullptr;
}

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// A window manager lists a few dozen windows; this bounds a hostile or broken list.
constexpr uint32_t kMaxWindows = 4096;
// In 32-bit units: WM_CLASS and application ids are short.
constexpr uint32_t kMaxPropertyLength = 256;

std::string_view propertyBytes(const Xcb& xcb, const xcb_get_property_reply_t* reply) {
  const int length = xcb.getPropertyValueLength(reply);
  if (length <= 0) return {};
  return {static_cast<const char*>(xcb.getPropertyValue(reply)), static_cast<std::size_t>(length)};
}

std::variant<std::vector<WindowIdentity>, std::string> scanDisplay(const Xcb& xcb,
                                                                   const std::string& display) {
  int screenNumber = 0;
  const std::unique_ptr<xcb_connection_t, decltype(xcb.disconnect)> connection(
      xcb.connect(nullptr, &screenNumber), xcb.disconnect);
  xcb_connection_t* c = connection.get();
  if (xcb.connectionHasError(c) != 0) return "cannot open the X display " + display;

  auto screens = xcb.setupRootsIterator(xcb.getSetup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb.screenNext(&screens);
  if (screens.rem <= 0) return "no screen " + std::to_string(screenNumber) + " on " + display;
  const xcb_window_t root = screens.data->root;

  // Each step sends all its requests before reading a reply: three round trips in all.
  constexpr std::string_view kAtoms[] = {"_NET_CLIENT_LIST", "_GTK_APPLICATION_ID", "UTF8_STRING"};
  xcb_intern_atom_cookie_t atomCookies[std::size(kAtoms)];
  for (std::size_t i = 0; i < std::size(kAtoms); ++i) {
    // Only if it exists: an atom nobody uses names no property, and creating it is no business
    // of a program that only looks.
    atomCookies[i] =
        xcb.internAtom(c, 1, static_cast<uint16_t>(kAtoms[i].size()), kAtoms[i].data());
  }
  xcb_atom_t atoms[std::size(kAtoms)] = {};
  for (std::size_t i = 0; i < std::size(kAtoms); ++i) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb.internAtomReply(c, atomCookies[i], nullptr));
    if (reply) atoms[i] = reply->atom;
  }
  const auto [clientListAtom, gtkApplicationIdAtom, utf8StringAtom] = atoms;
  if (xcb.connectionHasError(c) != 0) return "the X display " + display + " closed the connection";
  // No EWMH window manager: nobody lists the top-level windows.
  if (clientListAtom == XCB_NONE) return std::vector<WindowIdentity>();

  std::vector<xcb_window_t> windows;
  {
    XcbPtr<xcb_get_property_reply_t> reply(xcb.getPropertyReply(
        c, xcb.getProperty(c, 0, root, clientListAtom, XCB_ATOM_WINDOW, 0, kMaxWindows), nullptr));
    if (!reply) return "cannot read the window list of " + display;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
      const auto* ids = static_cast<const xcb_window_t*>(xcb.getPropertyValue(reply.get()));
      const int count = xcb.getPropertyValueLength(reply.get()) / 4;
      windows.assign(ids, ids + (count > 0 ? count : 0));
    }
  }

  struct Cookies {
    xcb_get_property_cookie_t wmClass;
    std::optional<xcb_get_property_cookie_t> gtkApplicationId;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    Cookies sent{
        xcb.getProperty(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxPropertyLength),
        std::nullopt};
    if (gtkApplicationIdAtom != XCB_NONE && utf8StringAtom != XCB_NONE) {
      sent.gtkApplicationId = xcb.getProperty(c, 0, window, gtkApplicationIdAtom, utf8StringAtom, 0,
                                              kMaxPropertyLength);
    }
    cookies.push_back(sent);
  }

  std::vector<WindowIdentity> identities;
  for (const Cookies& sent : cookies) {
    // A window closed since the list was read answers with an error, and is no longer there.
    WindowIdentity identity;
    if (XcbPtr<xcb_get_property_reply_t> reply{xcb.getPropertyReply(c, sent.wmClass, nullptr)};
        reply && reply->type == XCB_ATOM_STRING && reply->format == 8) {
      // Two NUL-terminated strings: the instance, then the class.
      const std::string_view bytes = propertyBytes(xcb, reply.get());
      const std::string_view instance = bytes.substr(0, bytes.find('\0'));
      std::string_view klass =
          instance.size() < bytes.size() ? bytes.substr(instance.size() + 1) : std::string_view();
      klass = klass.substr(0, klass.find('\0'));
      identity.wmClassInstance = textFromLatin1OrUtf8(instance);
      identity.wmClassClass = textFromLatin1OrUtf8(klass);
    }
    if (sent.gtkApplicationId) {
      XcbPtr<xcb_get_property_reply_t> reply(
          xcb.getPropertyReply(c, *sent.gtkApplicationId, nullptr));
      if (reply && reply->type == utf8StringAtom && reply->format == 8) {
        identity.gtkApplicationId = utf8PropertyText(propertyBytes(xcb, reply.get()));
      }
    }
    if (identity.wmClassInstance || identity.wmClassClass || identity.gtkApplicationId) {
      identities.push_back(std::move(identity));
    }
  }
  if (xcb.connectionHasError(c) != 0) return "the X display " + display + " closed the connection";
  return identities;
}

}  // namespace

std::variant<std::vector<WindowIdentity>, std::string> topLevelWindows(
    std::chrono::milliseconds patience) {
  const char* value = std::getenv("DISPLAY");
  const std::string display = value != nullptr && *value != '\0' ? value : "(unset)";
  const Xcb* xcb = loadXcb();
  if (xcb == nullptr) return "cannot load libxcb.so.1";

  // xcb_connect blocks until the server answers, and a server that hangs, or a remote display
  // whose host is gone, never does: the scan runs on its own thread, and is left behind when it
  // takes longer than `patience`. While one is left behind, later calls do not wait again (the
  // picker asks for its browsers on every update).
  using Result = std::variant<std::vector<WindowIdentity>, std::string>;
  struct Scan {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result> result;
  };
  static std::mutex abandonedMutex;
  static std::shared_ptr<Scan> abandoned;
  {
    const std::lock_guard abandonedLock(abandonedMutex);
    if (abandoned) {
      const std::lock_guard lock(abandoned->mutex);
      if (!abandoned->result) {
        return "the X display " + display + " has not answered an earlier request yet";
      }
      abandoned.reset();
    }
  }
  const auto scan = std::make_shared<Scan>();
  try {
    std::thread([scan, xcb, display] {
      Result result = scanDisplay(*xcb, display);
      const std::lock_guard lock(scan->mutex);
      scan->result = std::move(result);
      scan->finished.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::string("cannot start a thread to ask the X display: ") + error.what();
  }
  std::unique_lock lock(scan->mutex);
  if (!scan->finished.wait_for(lock, patience, [&] { return scan->result.has_value(); })) {
    lock.unlock();
    const std::lock_guard abandonedLock(abandonedMutex);
    abandoned = scan;
    return "the X display " + display + " did not answer within " +
           std::to_string(patience.count()) + " ms";
  }
  return std::move(*scan->result);
}

}  // namespace corvane::xdg
