#pragma once

#include <functional>

namespace corvane {

/// SIGTERM and SIGHUP, as a logout or a closed terminal sends them, turned into
/// a call on the main loop, so that the links already taken are finished before the process
/// ends. Only one is ever installed.
class TerminationSignals {
 public:
  /// Catches the signals from now on, without GLib: a signal that comes while the first links
  /// are routed waits for the main loop, or for the process to end by itself.
  static void install();
  /// Calls `handler` on the GLib default main context for the first signal caught, whether it
  /// came before this call or after.
  static void watch(std::function<void(int signal)> handler);
};

}  // namespace corvane
