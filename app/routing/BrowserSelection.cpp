/*
 * Chooses the browser for a link by trying rules in a fixed order and returning at the first that
 * decides: the only running browser, the source application, the link's domain, the default, then
 * a recent pin. The rules share one list of available browsers taken at the start, and within a
 * rule the earlier browser in that list wins. An optional trace collects each judgement with its
 * reason, without changing the choice. No result means that no rule decided.
 */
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

// Returns a reference to avoid a copy, hence the static empty value: a local one would be gone on
// return. The optional passed in must outlive the use of the result.
template <typename T>
const T& orEmpty(const std::optional<T>& value) {
  static const T empty{};
  return value ? *value : empty;
}

}  // namespace

std::string unknownSourceText(const Storage& storage) {
  const auto reading = storage.lastSourceReading();
  // The fixed text covers two cases: no reading at all, and a reading that gives no reason.
  const std::string why =
      reading && !reading->unknownWhy.empty() ? reading->unknownWhy : "no application recorded";
  return "source application unknown (" + why + ")";
}

// Gives ["a", "b"], or [] for no items. Quotes inside an item are not escaped, so the result is
// for reading and not for parsing back.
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
  // Rounds down before the cast, which by itself would round towards zero: half a second before
  // the epoch becomes -1, not 0.
  const double seconds = std::floor(time.time_since_epoch().count());
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Converts to UTC, which is what makes the fixed +0000 in the format true. The result goes into
  // the caller's own struct, not a shared buffer.
  gmtime_r(&whole, &utc);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

std::optional<Browser> selectBrowser(const std::string& link,
                                     const std::optional<FocusAppInfo>& sourceApp,
                                     const BrowsersModel& model, const Storage& storage, Date now,
                                     std::vector<RuleStep>* trace) {
  // The trace costs nothing on a real launch: every note is built only when there is one.
  auto note = [trace](std::string rule, const std::string& browser, bool matched, auto reason) {
    // The reason is a callable, run only inside this branch, so its text is not built when trace
    // is null.
    if (trace) trace->push_back({std::move(rule), browser, matched, reason()});
  };
  // The model's configuration must not be null here, as it is dereferenced without a check.
  const Config& config = *model.config();
  const std::vector<Browser> available = model.availableBrowsers();
  debug("check for number of available browsers: " + std::to_string(available.size()));
  // An explanation names the configured browsers a rule could not use, and why.
  auto noteSkipped = [&](const std::string& rule, auto claims) {
    if (!trace) return;
    // Walks all configured browsers, because the unavailable ones are no longer in the filtered
    // list. Only those for which the rule has something to say, as judged by claims, are noted.
    for (const auto& browser : model.browsers()) {
      if (!claims(browser)) continue;
      if (const auto why = model.whyUnavailable(browser)) {
        trace->push_back({rule, browser.displayName(), false, "skipped: " + *why});
      }
    }
  };

  if (config.useOnlyRunningBrowsers.value_or(false)) {
    // Exactly one is needed. With two or more the later rules choose among them; with none those
    // rules find nothing and the function ends without a browser.
    const bool only = available.size() == 1;
    note("running", only ? available.front().displayName() : std::string(), only, [&] {
      return std::to_string(available.size()) + " configured browser(s) running" +
             (only ? ": the only one takes every link" : "");
    });
    if (only) {
      debug("opening " + link + " with " + available.front().name +
            " as it's only 1 available running browser");
      return available.front();
    }
  }

  // Noted before the rule itself runs, so the trace keeps the skipped browsers even when another
  // one then matches.
  noteSkipped("app", [](const Browser& b) { return !orEmpty(b.apps).empty(); });
  if (sourceApp) {
    debug("app rules");
    debug("source app name: " + sourceApp->name);
    debug("available browsers: " + nameList(available));
    for (const auto& browser : available) {
      for (const auto& app : orEmpty(browser.apps)) {
        debug("browser app: " + app);
        // An exact, case-sensitive comparison with the source application's name. If two browsers
        // list the same application, the first in the list takes the link.
        const bool matched = app == sourceApp->name;
        note("app", browser.displayName(), matched, [&] {
          return "\"" + app + "\"" + (matched ? " is " : " is not ") + "the source application \"" +
                 sourceApp->name + "\"";
        });
        if (matched) {
          debug("force-opening " + link + " with " + browser.name);
          return browser;
        }
      }
    }
  } else {
    // An unknown source only passes over the application rule; the domain rule and the ones after
    // it still apply.
    const std::string unknown = unknownSourceText(storage);
    Log::shared().log(unknown, Log::Level::info);
    note("app", std::string(), false, [&] { return unknown; });
  }

  noteSkipped("domain", [](const Browser& b) { return !orEmpty(b.domains).empty(); });
  debug("domain rules");
  debug("available browsers: " + nameList(available));
  // The order of browsers outranks the order or precision of their domains: if the first browser's
  // last domain matches, the second browser is not tried.
  for (const auto& browser : available) {
    for (const auto& domain : orEmpty(browser.domains)) {
      debug("checking " + link + " for " + browser.name + " domain " + domain);
      const bool matched = matchesDomain(link, domain);
      note("domain", browser.displayName(), matched, [&] {
        return "\"" + domain + "\"" + (matched ? " matches the link's host" : " does not match");
      });
      if (matched) {
        debug("force-opening " + link + " with " + browser.name);
        return browser;
      }
    }
  }

  noteSkipped("default", [](const Browser& b) { return b.isDefault.value_or(false); });
  debug("searching for default one");
  for (const auto& browser : available) {
    // The first available browser marked as default ends the search, so a pin matters only when no
    // available browser is the default.
    if (browser.isDefault.value_or(false)) {
      note("default", browser.displayName(), true, [] { return std::string("default = true"); });
      debug("using " + browser.name + " as default one for " + link);
      return browser;
    }
  }
  note("default", std::string(), false,
       [] { return std::string("no available browser has default = true"); });

  const std::optional<std::string> pinnedBrowser = storage.pinnedBrowser();
  const std::optional<Date> lastPinnedTime = storage.lastPinnedTime();
  const std::string noValue = "<no value>";
  debug("pinningSeconds: " +
        (config.pinningSeconds ? std::to_string(*config.pinningSeconds) : noValue) +
        "; pinnedBrowser: " + pinnedBrowser.value_or(noValue) +
        "; lastPinnedTime: " + (lastPinnedTime ? formatPinTime(*lastPinnedTime) : noValue));
  // The pin rule needs all three values: the configured duration, the pinned entry and the time of
  // pinning.
  if (config.pinningSeconds && pinnedBrowser && lastPinnedTime) {
    const double elapsed = (now - *lastPinnedTime).count();
    // The trace shows whole seconds but the comparison below uses the exact value: 59.9 is printed
    // as 59.
    const auto age = [&] {
      // Whole seconds by truncation: std::floor here would make `corvane` load libm at start.
      return "pinned " + std::to_string(static_cast<long long>(elapsed)) +
             " s ago, pinningSeconds = " + std::to_string(*config.pinningSeconds);
    };
    // The limit itself is already expired: with pinningSeconds = 60, a pin aged 59.9 seconds holds
    // and one aged 60 does not.
    if (elapsed < static_cast<double>(*config.pinningSeconds)) {
      debug("trying to open pinned browser " + *pinnedBrowser);
      for (const auto& browser : available) {
        // The pin names the entry, so of two entries of one browser the pinned profile wins.
        if (browser.entryKey() == *pinnedBrowser) {
          note("pin", browser.displayName(), true, age);
          return browser;
        }
      }
      // A fresh pin on an unavailable browser does not fall back to another one; the function then
      // ends without a result.
      note("pin", *pinnedBrowser, false, [&] { return age() + "; the browser is not available"; });
    } else {
      note("pin", *pinnedBrowser, false, [&] { return age() + ": expired"; });
    }
  } else {
    // The missing setting is reported first, even when there is no pin either.
    note("pin", pinnedBrowser.value_or(std::string()), false, [&] {
      return std::string(!config.pinningSeconds ? "pinningSeconds is not set"
                                                : "no browser pinned");
    });
  }
  return std::nullopt;
}

}  // namespace corvane
