#include "config/BrowsersModel.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "Log.h"
#include "desktop/Applications.h"

namespace corvane {

namespace {

bool isRunning(const Browser& browser, const std::vector<RunningApplication>& running) {
  return std::any_of(running.begin(), running.end(), [&browser](const RunningApplication& app) {
    return !app.desktopId.empty() && app.desktopId == browser.name;
  });
}

}  // namespace

BrowsersModel::BrowsersModel(std::vector<Browser> browsers, std::shared_ptr<const Config> config,
                             const Applications& applications)
    : browsers_(std::move(browsers)), config_(std::move(config)), applications_(applications) {}

void BrowsersModel::setBrowsers(std::vector<Browser> browsers) {
  browsers_ = std::move(browsers);
  for (const auto& observer : observers_) observer();
}

void BrowsersModel::onBrowsersChanged(std::function<void()> observer) {
  observers_.push_back(std::move(observer));
}

std::vector<Browser> BrowsersModel::availableBrowsers(MissingBrowsers missing) const {
  const bool onlyRunning = config_ && config_->useOnlyRunningBrowsers.value_or(false);
  // One look at the session for all browsers: it scans every process and window. None at all
  // unless asked for, since a link that a rule decides must not pay for it.
  std::optional<std::vector<RunningApplication>> running;
  // Each desktop file id looked up once: a configuration's many entries are mostly a few
  // browsers with different rules, and each lookup reads and parses the entry's file.
  std::map<std::string_view, bool> installed;
  std::vector<Browser> available;
  for (const auto& browser : browsers_) {
    if (onlyRunning) {
      if (!running) running = applications_.runningApplications();
      if (!isRunning(browser, *running)) continue;
    }
    auto known = installed.find(browser.name);
    if (known == installed.end()) {
      known = installed.emplace(browser.name, browser.isInstalled(applications_)).first;
    }
    if (!known->second) {
      if (missing == MissingBrowsers::ignore) continue;
      Log::shared().log("Invalid browser configuration: " + browser.name + ". Ignoring",
                        Log::Level::warning);
      // An entry that is there but refused (a missing program, an unsafe Exec) says why.
      if (const auto reason = applications_.unusableReason(browser.name)) {
        Log::shared().log("Unusable desktop entry " + *reason, Log::Level::warning);
      }
      continue;
    }
    available.push_back(browser);
  }
  return available;
}

std::optional<std::string> BrowsersModel::whyUnavailable(const Browser& browser) const {
  if (config_ && config_->useOnlyRunningBrowsers.value_or(false) &&
      !isRunning(browser, applications_.runningApplications())) {
    return std::string("not running (useOnlyRunningBrowsers)");
  }
  if (browser.isInstalled(applications_)) return std::nullopt;
  if (const auto reason = applications_.unusableReason(browser.name)) return "unusable: " + *reason;
  return "not installed (no desktop entry " + browser.appFileName() + " with its program)";
}

}  // namespace corvane
