/*
 * Keeps the configured browsers and filters them on request against the running and installed
 * applications that Workspace reports. The filtered list is not stored, so replacing the browsers
 * or the configuration needs no invalidation.
 */
#include "config/BrowsersModel.h"

#include <algorithm>
#include <utility>

#include "Log.h"
#include "routing/Workspace.h"

namespace corvane {

namespace {

bool isRunning(const Browser& browser, const Workspace& workspace) {
  // Fetched afresh for each browser, so each check sees the session as it is at that moment.
  const auto running = workspace.runningApplications();
  return std::any_of(running.begin(), running.end(), [&browser](const RunningApplication& app) {
    // An application without a desktop id cannot be matched to a configured browser.
    return !app.desktopId.empty() && app.desktopId == browser.name;
  });
}

}  // namespace

BrowsersModel::BrowsersModel(std::vector<Browser> browsers, std::shared_ptr<const Config> config,
                             const Workspace& workspace)
    : browsers_(std::move(browsers)), config_(std::move(config)), workspace_(workspace) {}

void BrowsersModel::setBrowsers(std::vector<Browser> browsers) {
  browsers_ = std::move(browsers);
  // Runs after the replacement, in registration order, so an observer that reads the list gets the
  // new one.
  for (const auto& observer : observers_) observer();
}

void BrowsersModel::onBrowsersChanged(std::function<void()> observer) {
  observers_.push_back(std::move(observer));
}

std::vector<Browser> BrowsersModel::availableBrowsers(MissingBrowsers missing) const {
  // A null configuration or an unset option means no running filter.
  const bool onlyRunning = config_ && config_->useOnlyRunningBrowsers.value_or(false);
  std::vector<Browser> available;
  for (const auto& browser : browsers_) {
    // Comes before the installed check, so a browser dropped here causes no warning.
    if (onlyRunning && !isRunning(browser, workspace_)) continue;
    if (!browser.isInstalled(workspace_)) {
      if (missing == MissingBrowsers::ignore) continue;
      Log::shared().log("Invalid browser configuration: " + browser.name + ". Ignoring",
                        Log::Level::warning);
      continue;
    }
    available.push_back(browser);
  }
  return available;
}

}  // namespace corvane
