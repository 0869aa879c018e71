#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "routing/BrowserSelection.h"
#include "routing/Workspace.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

/// What one link's road did, step by step, for `corvane explain`. A router given one runs the
/// road as a launch does but opens nothing, shows nothing and writes nothing.
struct RouteReport {
  using Clock = std::chrono::steady_clock;
  struct Timing {
    std::string step;
    Clock::duration took;
  };

  std::string received;
  std::optional<FocusAppInfo> sourceApp;
  /// The source application came from the command line rather than the store.
  bool sourceGiven = false;
  /// Each cleaning done (before and after expansion): the link before and after it.
  std::vector<std::pair<std::string, std::string>> cleanings;
  bool expansionAsked = false;
  std::optional<std::string> expanded;
  /// Each address a redirect led to on the way to `expanded`, in order.
  std::vector<std::string> redirects;
  std::optional<std::string> expansionError;
  std::vector<RuleStep> rules;
  /// The link as it reaches the browser or the picker.
  std::string routed;
  std::optional<Browser> browser;
  std::optional<std::filesystem::path> entry;
  LaunchResult launch;
  /// The browsers the picker would show, when no rule decides.
  std::vector<Browser> picker;
  bool finished = false;
  std::vector<Timing> timings;

  /// Records the time since the previous mark (or the report's creation) as `step`'s.
  void mark(std::string step) {
    const auto now = Clock::now();
    timings.push_back({std::move(step), now - last_});
    last_ = now;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

}  // namespace corvane
