/*
 * Loads the window library on the first request for a window and runs the main loop before and
 * after that. Requests go through the dispatcher to ensureLoaded, which checks for a display,
 * resolves the library's entry points and creates the window. state_ keeps the outcome, so a
 * failed load is not tried again. run begins with a GLib loop; a successful load ends that loop
 * and exec_ takes over.
 */
#include "UiLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "GLib.h"
#include "GLibDispatcher.h"

namespace corvane {
namespace {

std::filesystem::path uiLibraryPath() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return executable.parent_path() / CORVANE_UI_LIBRARY_RELATIVE_PATH;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  // An explicit platform such as "offscreen" needs no display server.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // A prefix test, so a value with options after "offscreen" passes too, while "xcb" does not.
  return platform && std::string_view(platform).rfind("offscreen", 0) == 0;
}

}  // namespace

UiLibrary::UiLibrary(GLibDispatcher& dispatcher, UiContext context,
                     std::function<void(const std::string&)> onFailure)
    : dispatcher_(dispatcher), context_(context), onFailure_(std::move(onFailure)) {}

void UiLibrary::showWindows() {
  dispatcher_.post([this] {
    if (ensureLoaded()) showWindows_();
  });
}

bool UiLibrary::ensureLoaded() {
  if (state_ == State::loaded) return true;
  if (state_ == State::failed) {
    onFailure_(failure_);
    return false;
  }
  // Set before the attempt, so each early return below leaves the failure in place and later
  // requests only repeat the stored reason.
  state_ = State::failed;
  // Qt aborts the process when it finds no display; find out before loading it.
  if (!hasDisplay()) {
    return fail("cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  const auto path = uiLibraryPath();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    return fail(std::string("cannot load the window library: ") + dlerror());
  }
  auto create = reinterpret_cast<bool (*)(const UiContext*)>(dlsym(library, "corvane_ui_create"));
  showWindows_ = reinterpret_cast<void (*)()>(dlsym(library, "corvane_ui_show_windows"));
  exec_ = reinterpret_cast<int (*)()>(dlsym(library, "corvane_ui_exec"));
  quit_ = reinterpret_cast<void (*)(int)>(dlsym(library, "corvane_ui_quit"));
  if (!create || !showWindows_ || !exec_ || !quit_) {
    return fail("the window library " + path.string() + " is incomplete");
  }
  // The library receives the address of a member, which stays valid as long as this object does.
  if (!create(&context_)) {
    return fail(
        "cannot open a window: neither the Wayland display nor the X display could be "
        "opened");
  }
  state_ = State::loaded;
  // Hand the loop over to the window library; run() picks it up.
  if (loop_) glib::functions().mainLoopQuit(loop_);
  return true;
}

bool UiLibrary::fail(std::string reason) {
  failure_ = std::move(reason);
  onFailure_(failure_);
  return false;
}

int UiLibrary::run() {
  const auto& g = glib::functions();
  dispatcher_.start();
  loop_ = g.mainLoopNew(nullptr, FALSE);
  g.mainLoopRun(loop_);
  g.mainLoopUnref(loop_);
  // ensureLoaded and quit both test loop_, so it must not point at the freed loop while exec_
  // runs.
  loop_ = nullptr;
  if (state_ == State::loaded) return exec_();
  return status_;
}

void UiLibrary::quit(int status) {
  status_ = status;
  // Once the window exists, the status travels through quit_ and comes back from exec_; status_ is
  // the result of run only without a window.
  if (state_ == State::loaded) {
    quit_(status);
  } else if (loop_) {
    glib::functions().mainLoopQuit(loop_);
  }
}

}  // namespace corvane
