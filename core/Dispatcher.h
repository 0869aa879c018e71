#pragma once

#include <functional>

namespace corvane {

/// Queues work on the thread that owns the application state (the main thread).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  /// Thread-safe; `work` runs later, on the main thread, in the order posted.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace corvane
