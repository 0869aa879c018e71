#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/UiEntry.h"
#include "routing/LinkRouter.h"

typedef struct _GMainLoop GMainLoop;

namespace corvane {

class GLibDispatcher;

/// The window, loaded on first need from libcorvane_ui.so so that a link decided by a rule
/// never loads Qt (docs/start-up.md). Runs the program's main loop: GLib's until the window
/// exists, then the window library's (which keeps dispatching GLib's default context).
class UiLibrary : public WindowHost {
 public:
  /// `onFailure` runs, with the reason, each time a window is asked for and none can be had
  /// (no display, library missing).
  UiLibrary(GLibDispatcher& dispatcher, UiContext context,
            std::function<void(const std::string&)> onFailure);

  void showWindows() override;

  /// Runs until the program quits; the exit status.
  int run();

  /// Ends `run` with `status`.
  void quit(int status);

 private:
  bool ensureLoaded();
  bool fail(std::string reason);

  GLibDispatcher& dispatcher_;
  UiContext context_;
  std::function<void(const std::string&)> onFailure_;
  enum class State { unloaded, loaded, failed } state_ = State::unloaded;
  void (*showWindows_)() = nullptr;
  int (*exec_)() = nullptr;
  void (*quit_)(int) = nullptr;
  GMainLoop* loop_ = nullptr;
  int status_ = 0;
  std::string failure_;
};

}  // namespace corvane
