/*
 * Traces a link through the same router a launch uses, but writes each step into a report instead
 * of starting a browser. traceRoute builds a router of its own, puts a RouteReporter at its end
 * and hands it the links; the router calls the reporter back as the link advances. A mark charges
 * a step with the time since the mark before it, so its place in a callback matters.
 */
#include "routing/RouteReport.h"

#include <chrono>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "routing/BrowserOpen.h"
#include "routing/LinkRouter.h"

namespace corvane {
namespace {

class NoWindows final : public WindowHost {
 public:
  void showWindows() override {}
};

}  // namespace

void RouteReporter::received(const std::vector<std::string>& links) {
  if (!links.empty()) report_.received = links.front();
}

void RouteReporter::sourceRead(const std::optional<FocusAppInfo>& source) {
  report_.sourceApp = source;
  report_.mark("source application");
}

void RouteReporter::cleaned(const std::string& before, const std::string& after) {
  report_.cleanings.emplace_back(before, after);
}

void RouteReporter::rewritten(const std::string& what, const std::string& before,
                              const std::string& after) {
  // The router reports an expansion before its second round of rewrites, so `expanded` being set
  // tells the rounds apart.
  report_.rewrites.push_back({what, before, after, report_.expanded.has_value()});
}

void RouteReporter::cleaningDone() {
  // Reached even with cleaning off, and again after a successful expansion, so the timings can
  // hold this step twice.
  report_.mark("cleaning");
}

void RouteReporter::expanded(const std::string& link) {
  report_.expanded = link;
  report_.mark("expansion");
}

void RouteReporter::expansionFailed(const std::string& description) {
  report_.expansionError = description;
  report_.mark("expansion");
}

void RouteReporter::decided(const Browser& browser, const std::string& link) {
  // Marked first, so that finding the entry and the dry run count as "launch command".
  report_.mark("rules");
  report_.routed = link;
  report_.browser = browser;
  report_.entry = browser.entryPath(applications_);
  report_.launch = openInBrowser(browser, link, applications_, starter_, LaunchMode::dryRun);
  report_.mark("launch command");
  report_.finished = true;
}

void RouteReporter::offer(const std::string& link) {
  report_.mark("rules");
  report_.routed = link;
  // Read as the picker's view reads it: quietly, so that the log stays a launch's.
  for (const auto& browser : browsers_.availableBrowsers(BrowsersModel::MissingBrowsers::ignore)) {
    if (!browser.hidden.value_or(false)) report_.picker.push_back(browser);
  }
  report_.finished = true;
}

void traceRoute(RouteReport& report, const std::shared_ptr<const Config>& config,
                const Applications& applications, ApplicationStarter& starter, Storage& storage,
                LinkResolver& resolver, const std::vector<std::string>& links,
                std::optional<FocusAppInfo> source) {
  BrowsersModel browsers(config->browsers, config, applications);
  AppState appState(config, browsers);
  NoWindows windows;
  LinkRouter router(appState, applications, starter, storage, resolver, windows,
                    [] { return Date(std::chrono::system_clock::now()); });
  RouteReporter reporter(report, applications, starter, browsers);
  // Must precede openURLs, or the road would end in a real launch. The resolver must answer before
  // openURLs returns, because its callback uses this local router.
  router.routeInto(&reporter);
  report.sourceGiven = source.has_value();
  router.openURLs(links, std::move(source));
}

}  // namespace corvane
