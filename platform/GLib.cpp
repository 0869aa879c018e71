/*
 * Loads GLib at run time and fills one process-wide table of function pointers on the first call
 * to functions(). Later calls return the same table, and a caller never gets a partly filled one,
 * since a missing library or symbol ends the process.
 */
#include "GLib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvane::glib {

const Functions& functions() {
  static Functions loaded{};
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    bool complete = library != nullptr;
    auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          library ? dlsym(library, name) : nullptr);
      // Stays false after one failed lookup, so the single check below the list covers the whole
      // table.
      complete = complete && function != nullptr;
    };
    resolve(loaded.idleSourceNew, "g_idle_source_new");
    resolve(loaded.sourceSetPriority, "g_source_set_priority");
    resolve(loaded.sourceSetCallback, "g_source_set_callback");
    resolve(loaded.sourceAttach, "g_source_attach");
    resolve(loaded.sourceUnref, "g_source_unref");
    resolve(loaded.unixFdAdd, "g_unix_fd_add");
    resolve(loaded.timeoutAdd, "g_timeout_add");
    resolve(loaded.sourceRemove, "g_source_remove");
    resolve(loaded.mainLoopNew, "g_main_loop_new");
    resolve(loaded.mainLoopRun, "g_main_loop_run");
    resolve(loaded.mainLoopQuit, "g_main_loop_quit");
    resolve(loaded.mainLoopUnref, "g_main_loop_unref");
    if (!complete) {
      // Without a library, resolve never calls dlsym, so dlerror() still describes the failed
      // dlopen.
      std::fprintf(stderr, "corvane: cannot load GLib (libglib-2.0.so.0): %s\n",
                   library ? "a function is missing" : dlerror());
      std::_Exit(1);
    }
  });
  return loaded;
}

}  // namespace corvane::glib
