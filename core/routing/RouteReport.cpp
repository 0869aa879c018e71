#include "routing/RouteReport.h"

#include "config/BrowsersModel.h"
#include "routing/BrowserOpen.h"

namespace corvane {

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
  report_.rewrites.push_back({what, before, after, report_.expanded.has_value()});
}

void RouteReporter::cleaningDone() {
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

}  // namespace corvane
