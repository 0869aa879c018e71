/*
 * Asks GIO to open a URI or to name the default handler of a scheme, through function pointers
 * looked up at run time. Both public calls go through gio(), which fills one shared table on first
 * use. They use the pointers only when loaded is set, and otherwise return an error text or no
 * handler.
 */
#include "platform/linux/GioServices.h"

#include <dlfcn.h>

#include <mutex>

// GIO is loaded the first time one of these calls is made, never at start: linking it would
// load a dozen libraries into every `corvane URL` (docs/start-up.md).
namespace corvane::xdg::gio {
namespace {

// Mirrors the memory layout of GLib's GError, so the order and types of the fields must not
// change.
struct GError {
  unsigned domain;
  int code;
  char* message;
};

struct Gio {
  int (*launchDefaultForUri)(const char*, void*, GError**) = nullptr;
  void* (*defaultForUriScheme)(const char*) = nullptr;
  const char* (*appInfoId)(void*) = nullptr;
  void (*objectUnref)(void*) = nullptr;
  void (*errorFree)(GError*) = nullptr;
  bool loaded = false;
};

const Gio& gio() {
  static Gio functions;
  static std::once_flag once;
  // Runs once per process, also across threads, so a failed load is not tried again. The library
  // is not closed, since the pointers stay in use.
  std::call_once(once, [] {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    auto symbol = [library](const char* name) { return dlsym(library, name); };
    functions.launchDefaultForUri = reinterpret_cast<decltype(functions.launchDefaultForUri)>(
        symbol("g_app_info_launch_default_for_uri"));
    functions.defaultForUriScheme = reinterpret_cast<decltype(functions.defaultForUriScheme)>(
        symbol("g_app_info_get_default_for_uri_scheme"));
    functions.appInfoId =
        reinterpret_cast<decltype(functions.appInfoId)>(symbol("g_app_info_get_id"));
    // This function and g_error_free live in libraries GIO depends on; dlsym() searches those
    // through the same handle.
    functions.objectUnref =
        reinterpret_cast<decltype(functions.objectUnref)>(symbol("g_object_unref"));
    functions.errorFree = reinterpret_cast<decltype(functions.errorFree)>(symbol("g_error_free"));
    functions.loaded = functions.launchDefaultForUri && functions.defaultForUriScheme &&
                       functions.appInfoId && functions.objectUnref && functions.errorFree;
  });
  return functions;
}

}  // namespace

std::optional<std::string> launchDefaultForUri(const std::string& uri) {
  const Gio& g = gio();
  if (!g.loaded) return "GIO (libgio-2.0.so.0) cannot be loaded";
  GError* error = nullptr;
  const int launched = g.launchDefaultForUri(uri.c_str(), nullptr, &error);
  std::optional<std::string> problem;
  if (error != nullptr) {
    // The message is copied here, before the error that owns it is freed.
    if (launched == 0) problem = error->message != nullptr ? error->message : "unknown error";
    g.errorFree(error);
  }
  if (launched == 0 && !problem) problem = "no application opens it";
  return problem;
}

std::optional<std::string> defaultHandlerForScheme(std::string_view scheme) {
  const Gio& g = gio();
  if (!g.loaded) return std::nullopt;
  void* info = g.defaultForUriScheme(std::string(scheme).c_str());
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> id;
  // The id belongs to info, so it is copied before the unref below; an application may have none.
  if (const char* raw = g.appInfoId(info); raw != nullptr) {
    std::string value = raw;
    constexpr std::string_view kSuffix = ".desktop";
    if (value.ends_with(kSuffix)) value.resize(value.size() - kSuffix.size());
    id = std::move(value);
  }
  g.objectUnref(info);
  return id;
}

}  // namespace corvane::xdg::gio
