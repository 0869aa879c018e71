#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "desktop/ApplicationStarter.h"
#include "routing/BrowserSelection.h"
#include "routing/LinkRouter.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

class Applications;
class ApplicationStarter;
class BrowsersModel;
class LinkResolver;
class Storage;

/// What one link's road did, step by step, for `corvane explain`.
struct RouteReport {
  using Clock = std::chrono::steady_clock;
  struct Timing {
    std::string step;
    Clock::duration took;
  };

  std::string received;
  /// The organisation's file joined to the user's, or why it was refused; the user's keys it
  /// locks, ignored. Nothing without one.
  std::optional<std::string> organisationFile;
  std::optional<std::string> organisationRefused;
  std::vector<std::string> ignoredKeys;
  std::optional<FocusAppInfo> sourceApp;
  /// The source application came from the command line rather than the store.
  bool sourceGiven = false;
  /// How it was given, and why expansion was not asked, as the trace says them: the command
  /// line's options, or the settings window's field.
  std::string sourceGivenHow = "given with --from";
  std::string notAskedBecause = "--no-expand";
  struct Rewrite {
    /// "unwrapRedirects", or the rewrite's label ("rewrites[0]").
    std::string what;
    std::string before;
    std::string after;
    /// Done to where the short link led, not to the link as received.
    bool afterExpansion = false;
  };
  /// Each rewrite done (before and after expansion), in order.
  std::vector<Rewrite> rewrites;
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

/// The end of the road for `corvane explain`: a router routed into one runs the road of the first
/// link as a launch does, but opens nothing, shows nothing and writes nothing; each step goes
/// into `report`.
class RouteReporter final : public RouteEnd {
 public:
  RouteReporter(RouteReport& report, const Applications& applications, ApplicationStarter& starter,
                const BrowsersModel& browsers)
      : report_(report), applications_(applications), starter_(starter), browsers_(browsers) {}

  bool firstLinkOnly() const override { return true; }
  void received(const std::vector<std::string>& links) override;
  void sourceRead(const std::optional<FocusAppInfo>& source) override;
  void cleaned(const std::string& before, const std::string& after) override;
  void cleaningDone() override;
  void rewritten(const std::string& what, const std::string& before,
                 const std::string& after) override;
  void expanded(const std::string& link) override;
  void expansionFailed(const std::string& description) override;
  std::vector<RuleStep>* ruleTrace() override { return &report_.rules; }
  void expansionStarted() override { report_.expansionAsked = true; }
  void decided(const Browser& browser, const std::string& link) override;
  void pickerNeeded() override {}
  void offer(const std::string& link) override;

 private:
  RouteReport& report_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  const BrowsersModel& browsers_;
};

/// Takes the first of `links` down the road a launch takes with `config`, from `source` (none:
/// the store's record), into `report`; opens nothing, shows nothing, writes nothing. `resolver`
/// answers the expansion, at once. `corvane explain` and the settings window's "Try a link" are
/// the same trace.
void traceRoute(RouteReport& report, const std::shared_ptr<const Config>& config,
                const Applications& applications, ApplicationStarter& starter, Storage& storage,
                LinkResolver& resolver, const std::vector<std::string>& links,
                std::optional<FocusAppInfo> source);

}  // namespace corvane
