#include "routing/BrowserSelection.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Log.h"
#include "config/BrowsersModel.h"
#include "storage/Storage.h"
#include "url/DomainParser.h"

namespace corvane {
namespace {

void debug(const std::string& message) {
  Log::shared().log(message, Log::Level::debug);
}

std::string nameList(const std::vector<Browser>& browsers) {
  std::vector<std::string> names;
  names.reserve(browsers.size());
  for (const auto& browser : browsers) names.push_back(browser.name);
  return quotedList(names);
}

template <typename T>
const T& orEmpty(const std::optional<T>& value) {
  static const T empty{};
  return value ? *value : empty;
}

}  // namespace

std::string quotedList(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text += items[i];
    text += '"';
  }
  text += ']';
  return text;
}

std::string formatPinTime(Date time) {
  const double seconds = std::floor(time.time_since_epoch().count());
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

std::optional<Browser> selectBrowser(const std::string& link,
                                     const std::optional<FocusAppInfo>& sourceApp,
                                     const BrowsersModel& model, const Storage& storage, Date now) {
  const Config& config = *model.config();
  const std::vector<Browser> available = model.availableBrowsers();
  debug("check for number of available browsers: " + std::to_string(available.size()));

  if (available.size() == 1 && config.useOnlyRunningBrowsers.value_or(false)) {
    debug("opening " + link + " with " + available.front().name +
          " as it's only 1 available running browser");
    return available.front();
  }

  if (sourceApp) {
    debug("app rules");
    debug("source app name: " + sourceApp->name);
    debug("available browsers: " + nameList(available));
    for (const auto& browser : available) {
      for (const auto& app : orEmpty(browser.apps)) {
        debug("browser app: " + app);
        if (app == sourceApp->name) {
          debug("force-opening " + link + " with " + browser.name);
          return browser;
        }
      }
    }
  }

  debug("domain rules");
  debug("available browsers: " + nameList(available));
  for (const auto& browser : available) {
    for (const auto& domain : orEmpty(browser.domains)) {
      debug("checking " + link + " for " + browser.name + " domain " + domain);
      if (matchesDomain(link, domain)) {
        debug("force-opening " + link + " with " + browser.name);
        return browser;
      }
    }
  }

  debug("searching for default one");
  for (const auto& browser : available) {
    if (browser.isDefault.value_or(false)) {
      debug("using " + browser.name + " as default one for " + link);
      return browser;
    }
  }

  const std::optional<std::string> pinnedBrowser = storage.pinnedBrowser();
  const std::optional<Date> lastPinnedTime = storage.lastPinnedTime();
  const std::string noValue = "<no value>";
  debug("pinningSeconds: " +
        (config.pinningSeconds ? std::to_string(*config.pinningSeconds) : noValue) +
        "; pinnedBrowser: " + pinnedBrowser.value_or(noValue) +
        "; lastPinnedTime: " + (lastPinnedTime ? formatPinTime(*lastPinnedTime) : noValue));
  if (config.pinningSeconds && pinnedBrowser && lastPinnedTime) {
    const double elapsed = (now - *lastPinnedTime).count();
    if (elapsed < static_cast<double>(*config.pinningSeconds)) {
      debug("trying to open pinned browser " + *pinnedBrowser);
      for (const auto& browser : available) {
        if (browser.name == *pinnedBrowser) return browser;
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvane
