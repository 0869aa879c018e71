#include "routing/Rules.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "url/DomainParser.h"

namespace corvane {
namespace {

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

/// Compares each of `browser`'s `claims` in turn, noting each in `outcome`; true, with the
/// browser as the decision, at the first that `holds`.
template <typename Holds>
bool firstClaimHolds(RuleOutcome& outcome, const Browser& browser,
                     const std::optional<std::vector<std::string>>& claims, Holds holds) {
  for (const auto& claim : orEmpty(claims)) {
    const bool matched = holds(claim);
    outcome.compared.push_back({&browser, claim, matched});
    if (matched) {
      outcome.decision = &browser;
      return true;
    }
  }
  return false;
}

/// With `useOnlyRunningBrowsers`, a single running browser takes every link.
class RunningRule final : public Rule {
 public:
  std::string_view kind() const override { return "running"; }
  bool applies(const RuleQuery& query) const override {
    return query.config.useOnlyRunningBrowsers.value_or(false);
  }
  RuleOutcome decide(const RuleQuery& query) const override {
    if (query.available.size() != 1) return {};
    return {&query.available.front()};
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    const auto running = [&] {
      return std::to_string(query.available.size()) + " configured browser(s) running" +
             (outcome.decision ? ": the only one takes every link" : "");
    };
    if (!outcome.decision) {
      narration.step(std::string(), false, running);
      return;
    }
    narration.step(outcome.decision, true, running);
    narration.log("opening " + query.link + " with " + outcome.decision->name +
                  " as it's only 1 available running browser");
  }
};

/// An entry whose `apps` names the application the link came from.
class SourceApplicationRule final : public Rule {
 public:
  std::string_view kind() const override { return "app"; }
  bool claims(const Browser& browser) const override { return !orEmpty(browser.apps).empty(); }
  RuleOutcome decide(const RuleQuery& query) const override {
    RuleOutcome outcome;
    if (!query.sourceApp) return outcome;
    const auto isSource = [&](const std::string& app) { return app == query.sourceApp->name; };
    for (const auto& browser : query.available) {
      if (firstClaimHolds(outcome, browser, browser.apps, isSource)) break;
    }
    return outcome;
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    if (!query.sourceApp) {
      narration.log(query.unknownSource, false);
      narration.step(std::string(), false, [&] { return query.unknownSource; });
      return;
    }
    narration.log("app rules");
    narration.log("source app name: " + query.sourceApp->name);
    narration.log("available browsers: " + nameList(query.available));
    for (const Comparison& comparison : outcome.compared) {
      narration.log("browser app: " + std::string(comparison.claim));
      narration.step(comparison.browser, comparison.matched, [&] {
        return "\"" + std::string(comparison.claim) + "\"" +
               (comparison.matched ? " is " : " is not ") + "the source application \"" +
               query.sourceApp->name + "\"";
      });
    }
    if (outcome.decision) {
      narration.log("force-opening " + query.link + " with " + outcome.decision->name);
    }
  }
};

/// An entry whose `domains` matches the link's host.
class DomainRule final : public Rule {
 public:
  std::string_view kind() const override { return "domain"; }
  bool claims(const Browser& browser) const override { return !orEmpty(browser.domains).empty(); }
  RuleOutcome decide(const RuleQuery& query) const override {
    RuleOutcome outcome;
    const auto inHost = [&](const std::string& domain) {
      return matchesDomain(query.link, domain);
    };
    for (const auto& browser : query.available) {
      if (firstClaimHolds(outcome, browser, browser.domains, inHost)) break;
    }
    return outcome;
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    narration.log("domain rules");
    narration.log("available browsers: " + nameList(query.available));
    for (const Comparison& comparison : outcome.compared) {
      narration.log("checking " + query.link + " for " + comparison.browser->name + " domain " +
                    std::string(comparison.claim));
      narration.step(comparison.browser, comparison.matched, [&] {
        return "\"" + std::string(comparison.claim) + "\"" +
               (comparison.matched ? " matches the link's host" : " does not match");
      });
    }
    if (outcome.decision) {
      narration.log("force-opening " + query.link + " with " + outcome.decision->name);
    }
  }
};

/// The first entry with `default = true`.
class DefaultRule final : public Rule {
 public:
  std::string_view kind() const override { return "default"; }
  bool claims(const Browser& browser) const override { return browser.isDefault.value_or(false); }
  RuleOutcome decide(const RuleQuery& query) const override {
    for (const auto& browser : query.available) {
      if (browser.isDefault.value_or(false)) return {&browser};
    }
    return {};
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    narration.log("searching for default one");
    if (!outcome.decision) {
      narration.step(std::string(), false,
                     [] { return std::string("no available browser has default = true"); });
      return;
    }
    narration.step(outcome.decision, true, [] { return std::string("default = true"); });
    narration.log("using " + outcome.decision->name + " as default one for " + query.link);
  }
};

/// The entry chosen in the picker less than `pinningSeconds` ago.
class PinRule final : public Rule {
 public:
  std::string_view kind() const override { return "pin"; }
  RuleOutcome decide(const RuleQuery& query) const override {
    const Pin& pin = query.pin.get();
    if (!query.config.pinningSeconds || !pin.browser || !pin.time) return {};
    if (elapsed(query) >= static_cast<double>(*query.config.pinningSeconds)) return {};
    for (const auto& browser : query.available) {
      // The pin names the entry, so of two entries of one browser the pinned profile wins.
      if (browser.entryKey() == *pin.browser) return {&browser};
    }
    return {};
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    const Pin& pin = query.pin.get();
    const auto& seconds = query.config.pinningSeconds;
    const std::string noValue = "<no value>";
    narration.log("pinningSeconds: " + (seconds ? std::to_string(*seconds) : noValue) +
                  "; pinnedBrowser: " + pin.browser.value_or(noValue) +
                  "; lastPinnedTime: " + (pin.time ? formatPinTime(*pin.time) : noValue));
    if (!seconds || !pin.browser || !pin.time) {
      narration.step(pin.browser.value_or(std::string()), false, [&] {
        return std::string(!seconds ? "pinningSeconds is not set" : "no browser pinned");
      });
      return;
    }
    const double age = elapsed(query);
    const auto ageText = [&] {
      // Whole seconds by truncation, as the log has always shown them.
      return "pinned " + std::to_string(static_cast<long long>(age)) +
             " s ago, pinningSeconds = " + std::to_string(*seconds);
    };
    if (age >= static_cast<double>(*seconds)) {
      narration.step(*pin.browser, false, [&] { return ageText() + ": expired"; });
      return;
    }
    narration.log("trying to open pinned browser " + *pin.browser);
    if (outcome.decision) {
      narration.step(outcome.decision, true, ageText);
    } else {
      narration.step(*pin.browser, false,
                     [&] { return ageText() + "; the browser is not available"; });
    }
  }

 private:
  static double elapsed(const RuleQuery& query) {
    return (query.now - *query.pin.get().time).count();
  }
};

}  // namespace

std::span<const Rule* const> routingRules() {
  static const RunningRule running;
  static const SourceApplicationRule sourceApplication;
  static const DomainRule domain;
  static const DefaultRule defaultEntry;
  static const PinRule pin;
  static const std::array<const Rule*, 5> rules = {
      &running, &sourceApplication, &domain, &defaultEntry, &pin,
  };
  return rules;
}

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
  // Rounded down by hand: std::floor is inlined only when optimising, and otherwise makes
  // `corvane` load libm at start (docs/start-up.md).
  const double seconds = time.time_since_epoch().count();
  auto whole = static_cast<std::time_t>(seconds);
  if (static_cast<double>(whole) > seconds) --whole;
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

}  // namespace corvane
