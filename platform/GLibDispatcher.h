#pragma once

#include "routing/Dispatcher.h"

namespace corvane {

/// Runs posted work on GLib's default main context, which the program's loop (or Qt's, once
/// a window is up) dispatches.
class GLibDispatcher : public Dispatcher {
 public:
  void post(std::function<void()> work) override;
};

}  // namespace corvane
