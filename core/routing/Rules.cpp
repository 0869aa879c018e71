/*
 * Decides which configured browser, if any, opens a link, through rules that are offered in one
 * fixed order. A rule first says whether it applies, then `decide` picks an entry or passes,
 * noting the comparisons it made, and `narrate` later turns that same outcome into log lines and
 * reasons. The rules have no data members, so what they know comes from the query and the outcome.
 * Outcomes hold pointers into the query's available entries and configured rules, so those lists
 * must stay alive and unmoved until the narration is done.
 */
#include "routing/Rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "url/DomainParser.h"
#include "url/LinkPattern.h"

namespace corvane {
namespace {

// The names of the entries in their order, quoted for the log. Two entries of one browser show the
// same name twice.
std::string nameList(const std::vector<Browser>& browsers) {
  std::vector<std::string> names;
  names.reserve(browsers.size());
  for (const auto& browser : browsers) names.push_back(browser.name);
  return quotedList(names);
}

// Lets an absent list be read as an empty one without a copy. The static object lives as long as
// the program, so the returned reference stays valid; for a present value it is valid only as long
// as the optional itself.
template <typename T>
const T& orEmpty(const std::optional<T>& value) {
  static const T empty{};
  return value ? *value : empty;
}

/// Compares each of `browser`'s `claims` in turn, noting each in `outcome`; true, with the
/// browser as the decision, at the first that `holds`.
template <typename Holds>
bool firstClaimHolds(RuleOutcome& outcome, const Browser& browser,
                     const std::optional<std::vector<std::string>>& claims, Holds holds,
                     Comparison::Claim kind = Comparison::Claim::plain) {
  // Stops at the first claim that holds, and later claims are neither compared nor noted. With
  // claims a, b, c of which b holds, `compared` gains a as false and b as true. An absent or empty
  // list notes nothing and returns false.
  for (const auto& claim : orEmpty(claims)) {
    const bool matched = holds(claim);
    outcome.compared.push_back({&browser, claim, matched, kind});
    if (matched) {
      outcome.decision = &browser;
      return true;
    }
  }
  return false;
}

/// The `[[rules]]` tables, in file order: the first whose conditions all hold decides, for an
/// entry (with its options) or for the picker.
// What `browser` of a `[[rules]]` table says for the browser in front last.
constexpr std::string_view kLastBrowser = "last";

// The available entry of the browser whose window was in front last: the first of its name.
const Browser* lastInFrontEntry(const RuleQuery& query) {
  // Gives null when no browser was seen in front, or when none of the available entries has its
  // name. Only the name is compared, so of two entries that differ in profile the first one is
  // taken.
  const auto& last = query.lastInFront.get(query.available);
  if (!last) return nullptr;
  for (const auto& browser : query.available) {
    if (browser.name == last->first) return &browser;
  }
  return nullptr;
}

// Whether the link was opened on one of `workspaces` (by number or name), as the source
// application's record says.
bool onOneOf(const RuleQuery& query, const std::vector<std::string>& workspaces) {
  // Without a known source application the condition fails, since the workspace is known only
  // through that application's record.
  return query.sourceApp &&
         std::any_of(workspaces.begin(), workspaces.end(), [&](const std::string& wanted) {
           return query.sourceApp->onWorkspace(wanted);
         });
}

// Why a workspace condition did not hold.
std::string workspaceMiss(const RuleQuery& query, const std::vector<std::string>& workspaces) {
  // The causes are tested from the most basic on: no source application, then no known workspace
  // (0 or less), and only then a real mismatch. An example of the last is: the link was opened on
  // workspace 3 ("mail"), none of workspaces ["1", "2"].
  if (!query.sourceApp) return query.unknownSource;
  if (query.sourceApp->workspace <= 0)
    return "the desktop does not say which workspace is in front";
  const std::string name = query.sourceApp->workspaceName.empty()
                               ? std::string()
                               : " (\"" + query.sourceApp->workspaceName + "\")";
  return "the link was opened on workspace " + std::to_string(query.sourceApp->workspace) + name +
         ", none of workspaces " + quotedList(workspaces);
}

class ConfiguredRules final : public Rule {
 public:
  std::string_view kind() const override { return "rule"; }
  // Without `[[rules]]` tables this rule does not apply.
  bool applies(const RuleQuery& query) const override { return !query.config.rules.empty(); }
  // Goes through the tables until one decides, and notes each complete one it tried, so that
  // `narrate` can say why the earlier ones did not. With no deciding table the outcome has neither
  // a decision nor `ask`, which is a pass.
  RuleOutcome decide(const RuleQuery& query) const override {
    RuleOutcome outcome;
    for (const ConfiguredRule& rule : query.config.rules) {
      // A table without a condition, or one that neither names a browser nor asks, is skipped
      // without a comparison. `narrate` tests for the same two cases to report them, so the checks
      // must change together.
      if (!rule.hasCondition() || (!rule.browser && !rule.ask.value_or(false))) continue;
      const std::string_view failed = firstFailed(rule, query);
      const Browser* target = nullptr;
      // Looked up only for a table that opens a browser. This also keeps `entryOf` from reading
      // `rule.browser` when it is unset: a table that does not ask and has no browser was skipped
      // above.
      if (failed.empty() && !rule.ask.value_or(false)) target = entryOf(rule, query);
      // Holding conditions are not enough: if the named entry is not available, the table is noted
      // as failed on "browser" and the next one is tried.
      const bool decides = failed.empty() && (rule.ask.value_or(false) || target != nullptr);
      outcome.compared.push_back({target, rule.browser ? std::string_view(*rule.browser) : "",
                                  decides, Comparison::Claim::configuredRule, &rule,
                                  !failed.empty() ? failed : (decides ? "" : "browser")});
      if (!decides) continue;
      // `ask` comes before a browser named in the same table: the picker opens and that browser is
      // not used.
      if (rule.ask.value_or(false)) {
        outcome.ask = true;
        return outcome;
      }
      outcome.decision = target;
      // The table's options go on a copy, so the configured entry stays as it is and `decision`
      // still points to it. `privateWindow` replaces the entry's value, while arguments are added
      // after the entry's own: ["--a"] with ["--b"] gives ["--a", "--b"].
      if (rule.privateWindow || rule.arguments) {
        Browser opened = *target;
        if (rule.privateWindow) opened.privateWindow = rule.privateWindow;
        if (rule.arguments) {
          if (!opened.arguments) opened.arguments.emplace();
          opened.arguments->insert(opened.arguments->end(), rule.arguments->begin(),
                                   rule.arguments->end());
        }
        outcome.opened = std::move(opened);
      }
      return outcome;
    }
    return outcome;
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    narration.log("configured rules");
    // The skipped tables are reported from the configuration, since they left no comparison in the
    // outcome.
    for (const ConfiguredRule& rule : query.config.rules) {
      if (!rule.hasCondition()) {
        narration.log(
            rule.label() + " has no condition (from, urls, domains or workspaces): left out",
            false);
      } else if (!rule.browser && !rule.ask.value_or(false)) {
        narration.log(rule.label() + " names no browser and does not ask: left out", false);
      }
    }
    for (const Comparison& comparison : outcome.compared) {
      const ConfiguredRule& rule = *comparison.rule;
      narration.log("checking " + query.link + " for " + rule.label());
      // Handed over as a callable, so the sentence is put together only if it is called. It
      // captures by reference and must not be kept beyond this turn of the loop.
      const auto reason = [&] { return rule.label() + ": " + describe(rule, comparison, query); };
      // A comparison has no entry when a condition failed, when the browser is not available or
      // when the table asks. The name written in the table then stands in, or an empty one if
      // there is none.
      if (comparison.browser != nullptr) {
        narration.step(comparison.browser, comparison.matched, reason);
      } else {
        narration.step(rule.browser.value_or(std::string()), comparison.matched, reason);
      }
    }
    if (outcome.ask) {
      // The last comparison is the table that asked, because `decide` returns right after noting
      // it.
      narration.log(outcome.compared.back().rule->label() + " asks: the picker chooses for " +
                    query.link);
    } else if (outcome.decision) {
      narration.log("force-opening " + query.link + " with " + outcome.decision->name);
    }
  }

 private:
  // The first condition that does not hold, in the order the manual gives them; empty when
  // all hold.
  static std::string_view firstFailed(const ConfiguredRule& rule, const RuleQuery& query) {
    // The conditions are joined by "and", the items within one list by "or". A list that is given
    // but empty never holds, as no item of it can match. The returned views are of string
    // literals, so they can be stored in the comparison, and `describe` tests for exactly these
    // words.
    if (rule.from) {
      const bool held = query.sourceApp && std::find(rule.from->begin(), rule.from->end(),
                                                     query.sourceApp->name) != rule.from->end();
      if (!held) return "from";
    }
    if (rule.domains &&
        std::none_of(rule.domains->begin(), rule.domains->end(), [&](const std::string& domain) {
          return matchesDomain(query.link, domain);
        })) {
      return "domains";
    }
    if (rule.urls &&
        std::none_of(rule.urls->begin(), rule.urls->end(), [&](const std::string& pattern) {
          return linkpattern::matches(pattern, query.link);
        })) {
      return "urls";
    }
    if (rule.workspaces && !onOneOf(query, *rule.workspaces)) return "workspaces";
    return {};
  }

  // The available entry the rule names: by name, and by profile when it gives one; else the
  // first entry of that name. "last" names the browser in front last, when one was seen.
  static const Browser* entryOf(const ConfiguredRule& rule, const RuleQuery& query) {
    // The word "last" has its special meaning only without a profile; with one it is compared as
    // an ordinary browser name.
    if (*rule.browser == kLastBrowser && !rule.profile) return lastInFrontEntry(query);
    for (const auto& browser : query.available) {
      if (browser.name != *rule.browser) continue;
      // An entry without a profile does not match a table that gives one. Without a profile in the
      // table, the first entry of that name is taken.
      if (!rule.profile || browser.profile == rule.profile) return &browser;
    }
    return nullptr;
  }

  static std::string describe(const ConfiguredRule& rule, const Comparison& comparison,
                              const RuleQuery& query) {
    // The word in `failed` shows which optional list is present, so each branch may read its own
    // list without a check; a new condition needs a branch here and in `firstFailed`.
    if (comparison.failed == "from") {
      return query.sourceApp ? "the source application \"" + query.sourceApp->name +
                                   "\" is not in from " + quotedList(*rule.from)
                             : query.unknownSource;
    }
    if (comparison.failed == "domains") {
      return "the link's host matches none of domains " + quotedList(*rule.domains);
    }
    if (comparison.failed == "urls")
      return "the link matches none of urls " + quotedList(*rule.urls);
    if (comparison.failed == "workspaces") return workspaceMiss(query, *rule.workspaces);
    // Reached when all conditions held. Lists those the table has, as in: from ["Mail"], domains
    // ["a.example"] hold. The ending then tells an unavailable browser, an `ask` and a plain match
    // apart.
    std::string held;
    if (rule.from) held += "from " + quotedList(*rule.from);
    if (rule.domains) held += (held.empty() ? "" : ", ") + ("domains " + quotedList(*rule.domains));
    if (rule.urls) held += (held.empty() ? "" : ", ") + ("urls " + quotedList(*rule.urls));
    if (rule.workspaces) {
      held += (held.empty() ? "" : ", ") + ("workspaces " + quotedList(*rule.workspaces));
    }
    if (comparison.failed == "browser") {
      return held + " hold, but no available entry is " +
             (rule.profile ? "\"" + *rule.browser + "\" with profile \"" + *rule.profile + "\""
                           : "\"" + *rule.browser + "\"");
    }
    if (rule.ask.value_or(false)) return held + " hold: ask = true";
    return held + " hold";
  }
};

/// With `useOnlyRunningBrowsers`, a single running browser takes every link.
class RunningRule final : public Rule {
 public:
  std::string_view kind() const override { return "running"; }
  bool applies(const RuleQuery& query) const override {
    return query.config.useOnlyRunningBrowsers.value_or(false);
  }
  RuleOutcome decide(const RuleQuery& query) const override {
    // Counts the available entries and does not look at processes itself. None, or two or more, is
    // a pass; with exactly one, that entry is the decision whatever the link is.
    if (query.available.size() != 1) return {};
    return {&query.available.front()};
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    // One sentence serves both results; the ending about the only browser is added when there is a
    // decision.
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
  // Compares the application's name exactly, letter case included, entry by entry and then in the
  // order of each entry's `apps`. The first match ends both loops. An unknown source application
  // is a pass with no comparisons.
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
    // Has to come first: the lines below read the source application's name. The reason is both
    // logged and given as a step without a browser, so the rule does not pass silently.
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

/// An entry whose `domains` matches the link's host, or one of whose `urls` patterns matches
/// the link: each entry's domains first, then its patterns, entry by entry.
class DomainRule final : public Rule {
 public:
  std::string_view kind() const override { return "domain"; }
  bool claims(const Browser& browser) const override {
    return !orEmpty(browser.domains).empty() || !orEmpty(browser.urls).empty();
  }
  // The order of entries counts more than the kind of claim: a pattern of the first entry wins
  // over a domain of the second. Within one entry the patterns are tried only when none of its
  // domains matched.
  RuleOutcome decide(const RuleQuery& query) const override {
    RuleOutcome outcome;
    const auto inHost = [&](const std::string& domain) {
      return matchesDomain(query.link, domain);
    };
    const auto inLink = [&](const std::string& pattern) {
      return linkpattern::matches(pattern, query.link);
    };
    for (const auto& browser : query.available) {
      if (firstClaimHolds(outcome, browser, browser.domains, inHost) ||
          firstClaimHolds(outcome, browser, browser.urls, inLink, Comparison::Claim::pattern)) {
        break;
      }
    }
    return outcome;
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    narration.log("domain rules");
    narration.log("available browsers: " + nameList(query.available));
    for (const Comparison& comparison : outcome.compared) {
      // The kind noted by `decide` is what tells a pattern from a domain here, as the claim itself
      // is plain text in both cases.
      const bool pattern = comparison.kind == Comparison::Claim::pattern;
      narration.log("checking " + query.link + " for " + comparison.browser->name +
                    (pattern ? " pattern " : " domain ") + std::string(comparison.claim));
      narration.step(comparison.browser, comparison.matched, [&] {
        return "\"" + std::string(comparison.claim) + "\"" +
               (comparison.matched ? (pattern ? " matches the link" : " matches the link's host")
                                   : " does not match");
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
  // Looks only among the available entries, so an entry marked as default that is not available is
  // passed over. If several are marked, the first one wins; an unset mark counts as false.
  RuleOutcome decide(const RuleQuery& query) const override {
    for (const auto& browser : query.available) {
      if (browser.isDefault.value_or(false)) return {&browser};
    }
    return {};
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    narration.log("searching for default one");
    // No comparisons are noted by this rule, so the narration has a single step, built from the
    // decision alone.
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
  // Passes unless a duration is set, a pin is stored whole, the pin is still fresh and its entry
  // is available. These checks come cheapest first, and the first one also guards the values that
  // the later ones read.
  RuleOutcome decide(const RuleQuery& query) const override {
    const Pin& pin = query.pin.get();
    if (!query.config.pinningSeconds || !pin.browser || !pin.time) return {};
    // The limit itself is already too old: with 30 seconds, a pin aged 29.9 holds and one aged 30
    // does not. With 0, even a pin made at this instant has expired.
    if (elapsed(query) >= static_cast<double>(*query.config.pinningSeconds)) return {};
    for (const auto& browser : query.available) {
      // The pin names the entry, so of two entries of one browser the pinned profile wins.
      if (browser.entryKey() == *pin.browser) return {&browser};
    }
    return {};
  }
  // `decide` leaves no trace of why it passed, so the same checks are made again here in the same
  // order. A change to one method needs the same change in the other, or the reason given will not
  // fit the decision.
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
    // Compared with its fraction but shown whole: at 29.97 seconds the text says 29 and the pin
    // still holds.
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
    // The pin is set and fresh at this point, so a missing decision can only mean that no
    // available entry has the pinned key.
    if (outcome.decision) {
      narration.step(outcome.decision, true, ageText);
    } else {
      narration.step(*pin.browser, false,
                     [&] { return ageText() + "; the browser is not available"; });
    }
  }

 private:
  // `pin.time` must be set; both callers check it first. The result is in seconds, with a
  // fraction.
  static double elapsed(const RuleQuery& query) {
    return (query.now - *query.pin.get().time).count();
  }
};

/// An entry one of whose `workspaces` names the workspace the link was opened on; passes
/// where the desktop does not say.
class WorkspaceRule final : public Rule {
 public:
  std::string_view kind() const override { return "workspace"; }
  // Tried only where an entry names a workspace: the road of every other configuration, and
  // what its log and `explain` say, stay as they were.
  bool applies(const RuleQuery& query) const override {
    // Asks all configured entries and not just the available ones. The rule may therefore run with
    // no available entry that names a workspace, and then it passes with nothing compared.
    return std::any_of(query.config.browsers.begin(), query.config.browsers.end(),
                       [this](const Browser& browser) { return claims(browser); });
  }
  bool claims(const Browser& browser) const override {
    return !orEmpty(browser.workspaces).empty();
  }
  RuleOutcome decide(const RuleQuery& query) const override {
    RuleOutcome outcome;
    // A workspace of 0 or less means that the number is not known. The rule then passes before any
    // comparison, and `narrate` tests for the same condition to give the reason.
    if (!query.sourceApp || query.sourceApp->workspace <= 0) return outcome;
    const auto isHere = [&](const std::string& wanted) {
      return query.sourceApp->onWorkspace(wanted);
    };
    for (const auto& browser : query.available) {
      if (firstClaimHolds(outcome, browser, browser.workspaces, isHere)) break;
    }
    return outcome;
  }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    if (!query.sourceApp || query.sourceApp->workspace <= 0) {
      // Keeps the two causes apart: no source application is known, or it is known but its
      // workspace is not.
      const std::string why =
          !query.sourceApp ? query.unknownSource
                           : std::string("the desktop does not say which workspace is in front");
      narration.log(why, false);
      narration.step(std::string(), false, [&] { return why; });
      return;
    }
    // The number, with the name added in quotes when there is one, as in 3 ("mail"). It is built
    // once and used in the log line and in each step.
    const std::string here =
        std::to_string(query.sourceApp->workspace) +
        (query.sourceApp->workspaceName.empty() ? std::string()
                                                : " (\"" + query.sourceApp->workspaceName + "\")");
    narration.log("workspace rules: the link was opened on workspace " + here);
    for (const Comparison& comparison : outcome.compared) {
      narration.step(comparison.browser, comparison.matched, [&] {
        return "\"" + std::string(comparison.claim) + "\"" +
               (comparison.matched ? " names " : " does not name ") + "workspace " + here;
      });
    }
  }
};

/// With `useLastBrowser`, what no rule before decided opens in the configured browser whose
/// window was in front last, as the agent saw it.
class LastBrowserRule final : public Rule {
 public:
  std::string_view kind() const override { return "last"; }
  bool applies(const RuleQuery& query) const override {
    return query.config.useLastBrowser.value_or(false);
  }
  // A null entry is a valid result here and means a pass. No comparisons are noted, so `narrate`
  // goes by the decision alone.
  RuleOutcome decide(const RuleQuery& query) const override { return {lastInFrontEntry(query)}; }
  void narrate(const RuleQuery& query, const RuleOutcome& outcome,
               RuleNarration& narration) const override {
    const auto& last = query.lastInFront.get(query.available);
    if (outcome.decision) {
      narration.log("the browser in front last: " + outcome.decision->name);
      // `last` may be read here because a decision exists only when a browser was seen in front;
      // its second part is the time of that sighting.
      narration.step(outcome.decision, true,
                     [&] { return "in front last, at " + formatPinTime(last->second); });
      return;
    }
    // Without a decision the time must not be read, as `last` may be empty.
    narration.step(std::string(), false, [] {
      return std::string("no configured browser was seen in front by the agent that runs now");
    });
  }
};

}  // namespace

// The order of the array is the order of precedence: the `[[rules]]` tables stand before the
// claims of single entries, and those before the default, the pin, the workspace and the last
// browser. Moving a rule changes which browser wins when several could decide.
std::span<const Rule* const> routingRules() {
  static const ConfiguredRules configured;
  static const RunningRule running;
  static const SourceApplicationRule sourceApplication;
  static const DomainRule domain;
  static const DefaultRule defaultEntry;
  static const PinRule pin;
  static const WorkspaceRule workspace;
  static const LastBrowserRule last;
  // The array is static because the returned span only refers to it; a local one would be gone on
  // return. Its size is written out: an added rule must raise it, and a number larger than the
  // list would leave null pointers at the end.
  static const std::array<const Rule*, 8> rules = {
      &configured, &running, &sourceApplication, &domain, &defaultEntry, &pin, &workspace, &last,
  };
  return rules;
}

// Gives ["a", "b"] for two items and [] for none. The items are put between the quotes as they
// are, without escaping, since the text is meant for reading.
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
  // The cast cuts toward zero, which is already rounding down for times from 1970 on. Before that
  // it lands one too high and is corrected: -0.5 becomes 0, which is greater, so it is lowered to
  // -1 and reads 1969-12-31 23:59:59.
  auto whole = static_cast<std::time_t>(seconds);
  if (static_cast<double>(whole) > seconds) --whole;
  std::tm utc{};
  // Converts to UTC, which is what makes the fixed "+0000" in the format true. The `_r` form
  // writes into the local `utc` and not into a buffer shared by the whole process.
  gmtime_r(&whole, &utc);
  // A date with a four-digit year takes 25 characters and the closing null, so 40 leaves room to
  // spare.
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return buffer;
}

}  // namespace corvane
