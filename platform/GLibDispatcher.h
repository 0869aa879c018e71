#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Dispatcher.h"

namespace corvane {

/// Runs posted work on GLib's default main context, which the program's loop (or Qt's, once
/// a window is up) dispatches. Work posted before `start` waits, in order, so that a process
/// that ends before it runs a loop never loads GLib.
class GLibDispatcher : public Dispatcher {
 public:
  void post(std::function<void()> work) override;

  /// Hands the work posted so far to GLib; later posts go to it directly.
  void start();

 private:
  static void attach(std::function<void()> work);

  std::mutex mutex_;
  bool started_ = false;
  std::vector<std::function<void()>> pending_;
};

}  // namespace corvane
