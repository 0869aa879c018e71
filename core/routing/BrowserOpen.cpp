#include "routing/BrowserOpen.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Log.h"
#include "config/Config.h"
#include "routing/ApplicationLinks.h"
#include "routing/BrowserProfile.h"

namespace corvane {

namespace {

// ["a", "b"], or [] when there are none.
std::string quotedList(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"' + items[i] + '"';
  }
  return text + "]";
}

std::function<void(const std::string&, const std::string&)>& browserFailureHandler() {
  static std::function<void(const std::string&, const std::string&)> handler;
  return handler;
}

}  // namespace

void setBrowserFailureHandler(
    std::function<void(const std::string& link, const std::string& problem)> handler) {
  browserFailureHandler() = std::move(handler);
}

LaunchResult openInBrowser(const Browser& browser, const std::string& link,
                           const Applications& applications, ApplicationStarter& starter,
                           LaunchMode mode) {
  const auto application = browser.entryPath(applications);
  if (!application) {
    return {{}, "no desktop entry " + browser.appFileName() + " for the browser " + browser.name};
  }
  // The profile option, then `arguments`, then the link: `arguments` keep their place next to
  // the link, as before entries had profiles. `profile` is tested here rather than inside
  // selectProfile, so an entry without one makes no call into code off the ordered pages
  // (app/corvane.symbol-order).
  std::vector<std::string> launchArguments;
  // What was configured but left out; the browser starts without it.
  std::vector<std::string> warnings;
  if (browser.profile) {
    ProfileSelection profile = selectProfile(browser, applications);
    launchArguments = std::move(profile.options);
    if (profile.problem) warnings.push_back(std::move(*profile.problem));
  }
  // A private window: the family's option, before `arguments` as the profile's is. A browser
  // of no known family opens the link in a normal window, and the user is told why.
  if (browser.privateWindow.value_or(false)) {
    if (const auto family = applications.browserFamily(browser.name)) {
      launchArguments.push_back(privateWindowOption(*family));
    } else {
      warnings.push_back("Corvane knows no private window of " + browser.name +
                         ": the link opens in a normal window");
    }
  }
  for (const std::string& warning : warnings) Log::shared().log(warning, Log::Level::warning);
  if (browser.arguments) {
    launchArguments.insert(launchArguments.end(), browser.arguments->begin(),
                           browser.arguments->end());
  }
  Log::shared().log(quotedList(launchArguments), Log::Level::debug);
  // A link that fits a form of the application links goes in the application's own scheme to
  // an entry that takes that scheme; the entry is asked only then, so any other link costs the
  // table's few host comparisons and no file.
  std::optional<std::string> applicationLink;
  if (auto fitted = applicationLinkFor(link);
      fitted && applications.handlesScheme(browser.name, fitted->form->scheme)) {
    Log::shared().log("application link for " + browser.name + " (x-scheme-handler/" +
                          std::string(fitted->form->scheme) + "): " + link + " -> " + fitted->link,
                      Log::Level::info);
    applicationLink = std::move(fitted->link);
  }
  LaunchResult result =
      starter.openLinks(*application, {applicationLink.value_or(link)}, launchArguments, mode);
  for (std::string& warning : warnings) result.warnings.push_back(std::move(warning));
  result.applicationLink = std::move(applicationLink);
  return result;
}

void Browser::open(const std::string& link, bool quitAfterwards, const Applications& applications,
                   ApplicationStarter& starter) const {
  if (!entryPath(applications)) return;
  if (auto error = openInBrowser(*this, link, applications, starter).error) {
    Log::shared().log("Cannot open the link: " + *error, Log::Level::error);
    if (const auto& handler = browserFailureHandler()) {
      handler(link, "Cannot start " + name + ": " + *error);
      return;
    }
  }
  if (quitAfterwards) starter.terminate();
}

}  // namespace corvane
