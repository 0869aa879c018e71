/*
 * Checks how selectBrowser picks a configured entry for a link. The fixture holds the inputs of a
 * call (configuration, missing browsers, pin, browser in front last) and what comes back beside
 * the entry (trace, decidedBy, asked). A test sets the inputs, calls select() as often as it likes
 * and reads the result or the captured log; select() clears what comes back but leaves the inputs,
 * so loops reset those they change. Taken together the tests fix the order of the steps:
 * configured rules, applications, domains with link patterns, default, pin, and after those
 * workspaces and the browser in front last.
 */
#include "routing/BrowserSelection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/BrowsersModel.h"
#include "config/TOMLParser.h"
#include "storage/Storage.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::ScratchDirectory;
using testing::SharedLogCapture;

// 2024-05-01 10:00:00 UTC
const Date kNow{std::chrono::duration<double>(1714557600.0)};

// An entry with nothing but a name fits no rule, so each test adds exactly the property it is
// about.
Browser browser(std::string name) {
  Browser b;
  b.name = std::move(name);
  return b;
}

// Each test gets a new fixture, but within a test everything not cleared by select() carries over,
// including browsers installed in the fake workspace by an earlier call.
class BrowserSelectionTest : public ::testing::Test {
 protected:
  // Runs one selection on the fixture's present state. The shared configuration and the model are
  // built anew on each call, so a test may change config between two calls and see the effect at
  // once.
  std::optional<Browser> select(const std::string& link,
                                const std::optional<FocusAppInfo>& source = std::nullopt,
                                const std::string& unknownWhy = {}) {
    auto shared = std::make_shared<const Config>(config);
    for (const auto& b : config.browsers) workspace.install(b.name);
    // Comes after the installs, which would otherwise put these names back.
    for (const auto& name : notInstalled) workspace.installed.erase(name);
    BrowsersModel model(config.browsers, shared, workspace);
    trace.clear();
    // A known source carries no text about being unknown. Without a source, the text made from
    // unknownWhy is what the trace later gives as the reason.
    const LinkSource from{source, source ? std::string() : unknownSourceText(unknownWhy)};
    decidedBy.clear();
    asked.clear();
    // Plays the store: notes the ids it is asked about and answers with whatever the test put into
    // inFront, even a browser that is not configured.
    const LastInFront last = [this](const std::vector<std::string>& ids) {
      asked = ids;
      return inFront;
    };
    // The pin goes in as a function that hands out the fixture's value when called. The time is
    // the fixed kNow, so ages of pins come out exact.
    return selectBrowser(
        link, from, model, [this] { return pinned; }, kNow, &trace, &decidedBy, last);
  }

  // Sets name and time together; a test that needs one of them missing clears the field afterwards
  // or fills both by hand.
  void pin(const std::string& name, Date at) { pinned = Pin{name, at}; }

  // Takes the id first, then the name. The order matters, as application rules look at the name
  // alone. Inside select() the parameter of the same name hides this function.
  static FocusAppInfo source(std::string id, std::string name) {
    return FocusAppInfo{std::move(id), std::move(name), kNow};
  }

  Config config;
  // Names that stay in config but are removed from the workspace, as for a browser that was
  // uninstalled.
  std::vector<std::string> notInstalled;
  std::vector<RuleStep> trace;
  FakeWorkspace workspace;
  /// What the store holds of the pin, as the rules read it.
  Pin pinned;
  /// What the store says of the browser in front last, what it was asked, and what decided.
  std::optional<std::pair<std::string, Date>> inFront;
  // Stays empty when the store was not consulted, which some tests require.
  std::vector<std::string> asked;
  // Reads "rules[0]" for a configured rule, with its index, or a step such as "workspace" or
  // "last"; it is empty when nothing decided.
  std::string decidedBy;
};

// A domain is sought anywhere in the host, so "mail.example" fits webmail.example and
// mail.example.net alike. The configured text keeps its case: "Mail.example" does not fit. A
// mailto link has no host to search, although its address contains the domain.
TEST_F(BrowserSelectionTest, DomainRulesMatchHostSubstringsInConfiguredOrder) {
  struct Case {
    std::string link;
    std::vector<std::string> firstDomains;
    std::vector<std::string> secondDomains;
    std::optional<std::string> expected;
  };
  // When both entries fit, the earlier one wins. The empty domain in the fifth case would be found
  // in any host by a plain substring search; it has to count as no match, so that the second entry
  // takes the link.
  const Case cases[] = {
      {"https://mail.example/inbox", {"mail.example"}, {"mail.example"}, "first"},
      {"https://webmail.example/", {"mail.example"}, {}, "first"},
      {"https://mail.example.net/", {"mail.example"}, {}, "first"},
      {"https://mail.example/", {"Mail.example"}, {}, std::nullopt},
      {"https://mail.example/", {"nothing", ""}, {"example"}, "second"},
      {"mailto:someone@mail.example", {"mail.example"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Starts over for each case, so nothing of the previous one stays in the entries.
    config = Config{};
    config.browsers = {browser("first"), browser("second")};
    config.browsers[0].domains = c.firstDomains;
    config.browsers[1].domains = c.secondDomains;
    auto chosen = select(c.link);
    // The guard below only skips the name check; this line is what catches an entry chosen where
    // none was expected, or the reverse.
    ASSERT_EQ(chosen.has_value(), c.expected.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->name, *c.expected);
    }
  }
}

TEST_F(BrowserSelectionTest, AppRulesCompareTheSourceNameExactly) {
  struct Case {
    std::string appsEntry;
    bool matches;
  };
  const Case cases[] = {
      {"Slack", true},
      {"com.slack.Slack", false},  // the id is not consulted
      {"slack", false},
      {"Slac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appsEntry);
    config = Config{};
    config.browsers = {browser("work"), browser("home")};
    // The tested name is second in the list, behind one that does not match, so a rule that looked
    // at the first name alone would fail.
    config.browsers[0].apps = std::vector<std::string>{"Mail", c.appsEntry};
    // Catches the link when the application rule passes it over, so a miss shows as "home" and not
    // as an empty result.
    config.browsers[1].isDefault = true;
    auto chosen = select("https://example.org/", source("com.slack.Slack", "Slack"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, c.matches ? "work" : "home");
  }
}

// One entry for each step. The calls take away one condition at a time, so each shows the next
// step in line: with Chat as source all four entries could take the link and the application wins;
// without a source, the domain; with another host, the default.
TEST_F(BrowserSelectionTest, RulesRunInPrecedenceOrder) {
  config.browsers = {browser("byDomain"), browser("byApp"), browser("byDefault"),
                     browser("pinned")};
  config.browsers[0].domains = std::vector<std::string>{"example.org"};
  config.browsers[1].apps = std::vector<std::string>{"Chat"};
  config.browsers[2].isDefault = true;
  config.pinningSeconds = 60;
  // Zero seconds old against a limit of 60, so the pin is valid throughout and only the precedence
  // holds it back.
  pin("pinned", kNow);

  EXPECT_EQ(select("https://example.org/", source("chat", "Chat"))->name, "byApp");
  EXPECT_EQ(select("https://example.org/")->name, "byDomain");
  // A configured default shadows a fresh pin.
  EXPECT_EQ(select("https://other.test/")->name, "byDefault");
  // With the default switched off, the same link reaches the pin.
  config.browsers[2].isDefault = false;
  EXPECT_EQ(select("https://other.test/")->name, "pinned");
}

// With useOnlyRunningBrowsers the choice is narrowed to what runs, and if one browser is left it
// is taken at once. Alpha owns the link's domain but does not run, so beta gets a link that the
// domain rule would have given to alpha.
TEST_F(BrowserSelectionTest, SingleRunningBrowserWinsBeforeEveryRule) {
  config.useOnlyRunningBrowsers = true;
  config.browsers = {browser("alpha"), browser("beta")};
  config.browsers[0].domains = std::vector<std::string>{"example.org"};
  workspace.running = {{"beta", "Beta", std::nullopt}};
  SharedLogCapture log;
  auto chosen = select("https://example.org/", source("x", "X"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "beta");
  // The complete DEBUG list: the absence of a line such as "app rules" shows that the rules were
  // not even started.
  EXPECT_EQ(log.messages("DEBUG"),
            (std::vector<std::string>{
                "check for number of available browsers: 1",
                "opening https://example.org/ with beta as it's only 1 available running browser",
            }));
}

// The counterpart of the test above: without the running filter, being the only browser is not
// enough. Alpha has no domain, application or default, so nothing decides.
TEST_F(BrowserSelectionTest, OneInstalledBrowserWithoutRunningFilterGoesThroughTheRules) {
  config.browsers = {browser("alpha")};
  EXPECT_FALSE(select("https://example.org/"));
}

// A pin applies while its age is less than pinningSeconds, compared with fractions: at a limit of
// 60, an age of 59.5 still applies and 60.0 does not. With a limit of 0, a pin made this instant
// has run out, yet one dated 5 seconds ahead has an age of -5 and applies.
TEST_F(BrowserSelectionTest, PinAppliesOnlyWhileFresh) {
  // Limit, name and time are each optional because each may be missing on its own, and any one
  // missing must switch the pin off.
  struct Case {
    std::string description;
    std::optional<std::int64_t> seconds;
    std::optional<std::string> pinned;
    std::optional<double> pinnedSecondsAgo;
    bool applies;
  };
  const Case cases[] = {
      {"fresh", 60, "alpha", 10.0, true},
      {"just expired", 60, "alpha", 60.0, false},
      {"fraction before expiry", 60, "alpha", 59.5, true},
      {"zero seconds", 0, "alpha", 0.0, false},
      {"zero seconds, pinned in the future", 0, "alpha", -5.0, true},
      {"no pinningSeconds", std::nullopt, "alpha", 1.0, false},
      {"no name", 60, std::nullopt, 1.0, false},
      {"no time", 60, "alpha", std::nullopt, false},
      {"pinned browser not configured", 60, "removed", 1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    config = Config{};
    // The pinned browser stands second, so choosing it cannot come from taking the first entry.
    config.browsers = {browser("beta"), browser("alpha")};
    config.pinningSeconds = c.seconds;
    pinned.browser = c.pinned;
    // Counts back from kNow, so a negative number gives a time in the future.
    pinned.time =
        c.pinnedSecondsAgo
            ? std::optional<Date>(kNow - std::chrono::duration<double>(*c.pinnedSecondsAgo))
            : std::nullopt;
    auto chosen = select("https://example.org/");
    EXPECT_EQ(chosen.has_value(), c.applies);
    if (chosen) {
      EXPECT_EQ(chosen->name, "alpha");
    }
  }
}

// Two entries of one desktop id with different profiles: every rule, and the pin, picks the
// entry rather than the first entry of the id. A pin stored as a plain name (from before
// profiles) still means the entry without one.
TEST_F(BrowserSelectionTest, EntriesOfOneBrowserAreToldApartByProfile) {
  // The pin is written as the store holds it: "chromium/Work" means id and profile, "chromium"
  // alone the entry without a profile. A profile no entry has must select nothing, and not fall
  // back to another entry of the same id.
  struct Case {
    std::string description;
    std::string link;
    std::optional<std::string> source;
    std::optional<std::string> pinned;
    bool workIsDefault;
    std::optional<std::string> expected;  // the chosen entry's profile, "" for none
  };
  const Case cases[] = {
      {"domain of the second", "https://intranet.work.test/", std::nullopt, std::nullopt, false,
       "Work"},
      {"domain of the first", "https://news.home.test/", std::nullopt, std::nullopt, false,
       "Personal"},
      {"application of the second", "https://example.org/", "Slack", std::nullopt, false, "Work"},
      {"default of the second", "https://example.org/", std::nullopt, std::nullopt, true, "Work"},
      {"pin of the second", "https://example.org/", std::nullopt, "chromium/Work", false, "Work"},
      {"pin of the first", "https://example.org/", std::nullopt, "chromium/Personal", false,
       "Personal"},
      {"plain pin is the entry without profile", "https://example.org/", std::nullopt, "chromium",
       false, ""},
      {"pin of a profile no entry has", "https://example.org/", std::nullopt, "chromium/Gone",
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    config = Config{};
    config.pinningSeconds = 60;
    // Three entries of one id. The one without a profile comes last, so a plain pin has to pass
    // over the two before it.
    config.browsers = {browser("chromium"), browser("chromium"), browser("chromium")};
    config.browsers[0].profile = "Personal";
    config.browsers[0].domains = std::vector<std::string>{"home.test"};
    config.browsers[1].profile = "Work";
    config.browsers[1].domains = std::vector<std::string>{"work.test"};
    config.browsers[1].apps = std::vector<std::string>{"Slack"};
    // Set for one case only: a default decides before the pin and would hide the cases that test
    // pins.
    if (c.workIsDefault) config.browsers[1].isDefault = true;
    // The time is fresh even where no pin is wanted; there the next line takes away the name
    // alone, and that must be enough to disable it.
    pin(c.pinned.value_or("nothing"), kNow - std::chrono::duration<double>(5.0));
    if (!c.pinned) pinned.browser = std::nullopt;
    const auto chosen =
        select(c.link, c.source ? std::optional<FocusAppInfo>(source("com.slack", *c.source))
                                : std::nullopt);
    ASSERT_EQ(chosen.has_value(), c.expected.has_value());
    if (chosen) {
      // An entry without a profile compares as "", which keeps it apart from the case where no
      // entry was chosen at all.
      EXPECT_EQ(chosen->profile.value_or(""), *c.expected);
      // The trace ends with the step that decided, so its last element names the winner. It uses
      // the display name, which tells entries of one id apart.
      EXPECT_EQ(trace.back().browser, chosen->displayName());
    }
  }
}

// The missing browser stands first and has the matching domain, so it would win if it took part.
// Comparing the whole WARNING list shows that one selection mentions it a single time.
TEST_F(BrowserSelectionTest, MissingBrowsersTakeNoPartAndAreReportedOncePerLink) {
  config.browsers = {browser("gone"), browser("here")};
  config.browsers[0].domains = std::vector<std::string>{"example.org"};
  config.browsers[1].domains = std::vector<std::string>{"example.org"};
  notInstalled = {"gone"};
  SharedLogCapture log;
  EXPECT_EQ(select("https://example.org/")->name, "here");
  EXPECT_EQ(log.messages("WARNING"),
            std::vector<std::string>{"Invalid browser configuration: gone. Ignoring"});
}

// Fixes the full DEBUG output in order. Alpha has only applications and beta only domains, so each
// step logs lines for the entry that has something to compare: one for alpha's application, two
// for beta's domains.
TEST_F(BrowserSelectionTest, LogsEveryStepOfAnUndecidedLink) {
  config.browsers = {browser("alpha"), browser("beta")};
  config.browsers[0].apps = std::vector<std::string>{"Mail"};
  config.browsers[1].domains = std::vector<std::string>{"docs.test", "wiki.test"};
  config.pinningSeconds = 30;
  // An hour and a quarter second off the round time: the age of 3599.25 seconds is far beyond the
  // limit of 30, so the link stays undecided, and the log shows 09:00:00 with the fraction
  // dropped.
  pin("beta", Date(std::chrono::duration<double>(1714557600.75 - 3600)));
  SharedLogCapture log;
  EXPECT_FALSE(select("https://example.org/a?b=c", source("org.chat", "Chat")));
  EXPECT_EQ(
      log.messages("DEBUG"),
      (std::vector<std::string>{
          "check for number of available browsers: 2",
          "app rules",
          "source app name: Chat",
          "available browsers: [\"alpha\", \"beta\"]",
          "browser app: Mail",
          "domain rules",
          "available browsers: [\"alpha\", \"beta\"]",
          "checking https://example.org/a?b=c for beta domain docs.test",
          "checking https://example.org/a?b=c for beta domain wiki.test",
          "searching for default one",
          "pinningSeconds: 30; pinnedBrowser: beta; lastPinnedTime: 2024-05-01 09:00:00 +0000",
      }));
}

// Walks through the last line logged for each outcome. Each part has its own capture, created just
// before its selection, so that back() belongs to that call.
TEST_F(BrowserSelectionTest, LogsDecisionsAndAbsentPinValues) {
  config.browsers = {browser("alpha")};
  SharedLogCapture log;
  EXPECT_FALSE(select("https://example.org/"));
  EXPECT_EQ(log.messages("DEBUG").back(),
            "pinningSeconds: <no value>; pinnedBrowser: <no value>; lastPinnedTime: <no value>");

  config.browsers[0].isDefault = true;
  SharedLogCapture defaultLog;
  select("https://example.org/");
  EXPECT_EQ(defaultLog.messages("DEBUG").back(),
            "using alpha as default one for https://example.org/");

  // The default has to go again, or the pin set below would not be reached.
  config.browsers[0].isDefault = std::nullopt;
  config.pinningSeconds = 100;
  pin("alpha", kNow);
  SharedLogCapture pinLog;
  select("https://example.org/");
  EXPECT_EQ(pinLog.messages("DEBUG").back(), "trying to open pinned browser alpha");

  SharedLogCapture emptyLog;
  // The pin for alpha is still fresh, but its entry is gone from the configuration, so it selects
  // nothing.
  config.browsers.clear();
  EXPECT_FALSE(select("https://example.org/"));
  // The index counts on exactly two DEBUG lines before the list; a line added ahead of it in the
  // selection would shift it.
  EXPECT_EQ(emptyLog.messages("DEBUG")[2], "available browsers: []");
}

// Fractions are cut and not rounded: 0.999 seconds past ten still gives 10:00:00.
TEST(PinTimeTest, FormatsUtcWithWholeSeconds) {
  EXPECT_EQ(formatPinTime(Date(std::chrono::duration<double>(1714557600.999))),
            "2024-05-01 10:00:00 +0000");
  EXPECT_EQ(formatPinTime(Date(std::chrono::duration<double>(0.0))), "1970-01-01 00:00:00 +0000");
}

// Fixes the shape of the trace. With a source, an entry that names applications gets its own step,
// and home, which names none, gets no step; without a source there is one application step with no
// browser. The default step has no browser when none is marked, and the pin step names the pinned
// one even if it has run out.
TEST_F(BrowserSelectionTest, TraceNamesEveryRuleTriedInOrder) {
  Browser work = browser("work");
  work.apps = std::vector<std::string>{"Chat"};
  work.domains = std::vector<std::string>{"work.test"};
  Browser home = browser("home");
  home.domains = std::vector<std::string>{"home.test"};
  config.browsers = {work, home};
  config.pinningSeconds = 60;
  struct Case {
    std::string link;
    std::optional<FocusAppInfo> source;
    bool pinned;
    std::optional<std::string> expected;
    std::vector<std::string> rules;  // rule:browser:matched
  };
  // The first case stops after a single step although home's domain fits the link, since nothing
  // after the deciding step is recorded.
  const Case cases[] = {
      {"https://home.test/", source("org.example.Chat", "Chat"), false, "work", {"app:work:1"}},
      {"https://home.test/",
       source("org.example.Mail", "Mail"),
       false,
       "home",
       {"app:work:0", "domain:work:0", "domain:home:1"}},
      {"https://x.test/",
       std::nullopt,
       true,
       "home",
       {"app::0", "domain:work:0", "domain:home:0", "default::0", "pin:home:1"}},
      {"https://x.test/",
       std::nullopt,
       false,
       std::nullopt,
       {"app::0", "domain:work:0", "domain:home:0", "default::0", "pin:home:0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Either 10 seconds old, within the limit of 60, or 3600 seconds old and expired.
    pin("home", c.pinned ? kNow - std::chrono::duration<double>(10) : kNow - std::chrono::hours(1));
    const auto chosen = select(c.link, c.source);
    EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.expected);
    std::vector<std::string> rules;
    for (const auto& step : trace) {
      rules.push_back(step.rule + ":" + step.browser + ":" + (step.matched ? "1" : "0"));
      // A step that did not match must explain itself too.
      EXPECT_FALSE(step.reason.empty());
    }
    EXPECT_EQ(rules, c.rules);
  }
  // Reads the trace left by the last case, so the case with the expired pin has to stay at the end
  // of the table.
  EXPECT_EQ(trace.back().reason, "pinned 3600 s ago, pinningSeconds = 60: expired");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Takes the source from a real Storage, not from a literal. Chat would send the link to work by
// its application, so home as the result shows that the record was not used.
TEST_F(BrowserSelectionTest, AnUnknownSourceIsSaidWithWhyAndTheNextRuleDecides) {
  Browser work = browser("work");
  work.apps = std::vector<std::string>{"Chat"};
  Browser home = browser("home");
  home.domains = std::vector<std::string>{"home.test"};
  config.browsers = {work, home};
  // Chat's record, by an agent that no longer holds its lock (killed): not believed.
  const ScratchDirectory directory;
  const auto lockFile = directory.path() / "agent.lock";
  // Writes a plausible id and status without taking a lock on the file. The id equals the one in
  // the record below, so only the lock that nobody holds speaks against it.
  std::ofstream(lockFile) << "0123456789abcdef0123456789abcdef watching\n";
  FocusAppInfo chat = source("org.example.Chat", "Chat");
  chat.agent = "0123456789abcdef0123456789abcdef";
  // A temporary that is gone at the end of the statement, so the record is written before the
  // database is opened again for reading.
  Storage(directory.path() / "preferences.sqlite3").saveFocusRecords(chat, std::nullopt);
  // Given the lock file, this storage can check whether the agent that wrote the record is still
  // there.
  const Storage storage(directory.path() / "preferences.sqlite3", Storage::kBusyTimeout, lockFile);
  const auto read = storage.previousFocusedApp();
  EXPECT_EQ(read, std::nullopt);
  SharedLogCapture log;
  // The reason is taken after the read above, because it explains why that read gave no
  // application.
  const auto chosen = select("https://home.test/", read, storage.lastSourceReading()->unknownWhy);
  EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, "home");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front().rule, "app");
  EXPECT_EQ(trace.front().reason, "source application unknown (the agent is not running)");
  // Told once at INFO, with the same text as the trace's reason.
  EXPECT_EQ(log.messages("INFO"),
            std::vector<std::string>{"source application unknown (the agent is not running)"});
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Link patterns are tried in the domain step: entry by entry, each entry's domains before its
// patterns, so the first entry in the file that claims the link takes it.
TEST_F(BrowserSelectionTest, LinkPatternsDecideBesideDomainsInFileOrder) {
  // Work has patterns only and stands first; home has a domain that covers the same site. The
  // repository under acme therefore goes to work, and any other on that host to home.
  Browser work = browser("work");
  work.urls =
      std::vector<std::string>{"github.com/acme/*", R"(re:^https://(www\.)?youtube\.com/watch)"};
  Browser home = browser("home");
  home.domains = std::vector<std::string>{"github.com"};
  // The dot belongs to the pattern: docs.example.com fits, example.com alone does not, as the last
  // case shows.
  home.urls = std::vector<std::string>{"*.example.com"};
  struct Case {
    std::string link;
    std::optional<std::string> expected;
    std::string lastReason;
  };
  const Case cases[] = {
      {"https://github.com/acme/repo", "work", "\"github.com/acme/*\" matches the link"},
      {"https://github.com/other/repo", "home", "\"github.com\" matches the link's host"},
      {"https://www.youtube.com/watch?v=1", "work",
       R"("re:^https://(www\.)?youtube\.com/watch" matches the link)"},
      {"https://docs.example.com/", "home", "\"*.example.com\" matches the link"},
      {"https://example.com/", std::nullopt, "no available browser has default = true"},
  };
  config.browsers = {work, home};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto chosen = select(c.link);
    EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.expected);
    // Searches from the end for the step that matched.
    const auto decisive = std::find_if(trace.rbegin(), trace.rend(),
                                       [](const RuleStep& step) { return step.matched; });
    // Without a match the last step is the pin's, so the one before it, the default's, holds the
    // expected reason.
    EXPECT_EQ(decisive == trace.rend() ? trace[trace.size() - 2].reason : decisive->reason,
              c.lastReason);
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// `[[rules]]` come before every other rule, in file order; all conditions of one must hold.
TEST_F(BrowserSelectionTest, ConfiguredRulesJoinConditionsAndComeFirst) {
  // Owns zoom.us by an ordinary domain, so whenever the first rule below fails to hold, the Zoom
  // link visibly falls to this entry.
  Browser personal = browser("firefox");
  personal.domains = std::vector<std::string>{"zoom.us"};
  Browser work = browser("chromium");
  work.profile = "Work";
  Browser home = browser("chromium");
  home.profile = "Home";
  home.isDefault = true;
  // The index is stored in the rule and used in messages; it does not follow the position in
  // config.rules, which matters near the end of the test.
  const auto rule = [](std::size_t index) {
    ConfiguredRule made;
    made.index = index;
    return made;
  };
  ConfiguredRule zoomFromSlack = rule(0);
  zoomFromSlack.from = std::vector<std::string>{"Slack"};
  zoomFromSlack.urls = std::vector<std::string>{"*.zoom.us/j/*"};
  // Two entries have this id, so the profile is what singles out the first of them.
  zoomFromSlack.browser = "chromium";
  zoomFromSlack.profile = "Work";
  zoomFromSlack.privateWindow = true;
  zoomFromSlack.arguments = std::vector<std::string>{"--new-window"};
  ConfiguredRule askForBank = rule(1);
  askForBank.domains = std::vector<std::string>{"bank.test"};
  askForBank.ask = true;
  // Names a browser that no entry has. Although its domain holds, the rule is passed over and the
  // link goes on to the default.
  ConfiguredRule gone = rule(2);
  gone.domains = std::vector<std::string>{"gone.test"};
  gone.browser = "vivaldi";
  // Left out because it has no condition. Were it taken to hold for any link, firefox and not the
  // default would get the gone.test link.
  ConfiguredRule noCondition = rule(3);
  noCondition.browser = "firefox";

  struct Case {
    std::string description;
    std::string link;
    std::optional<std::string> source;
    std::optional<std::string> expected;  // the entry's display name; none: the picker
    std::string firstReason;
  };
  // The reason compared is that of the first step, always about rules[0], even where a later rule
  // or step decides. The source is examined before the link: with no source known, the bank link
  // is refused for that and not for its address.
  const Case cases[] = {
      {"both conditions hold", "https://acme.zoom.us/j/123", "Slack", "chromium (Work)",
       R"(rules[0]: from ["Slack"], urls ["*.zoom.us/j/*"] hold)"},
      {"the source differs: the entry's domain decides", "https://acme.zoom.us/j/123", "Mail",
       "firefox", R"(rules[0]: the source application "Mail" is not in from ["Slack"])"},
      {"no source known", "https://acme.zoom.us/j/123", std::nullopt, "firefox",
       "rules[0]: source application unknown (no application recorded)"},
      {"the link differs", "https://acme.zoom.us/webinar", "Slack", "firefox",
       R"(rules[0]: the link matches none of urls ["*.zoom.us/j/*"])"},
      {"ask wins over the default", "https://www.bank.test/login", std::nullopt, std::nullopt,
       R"(rules[0]: source application unknown (no application recorded))"},
      {"a rule whose browser is not there passes", "https://gone.test/", std::nullopt,
       "chromium (Home)", R"(rules[0]: source application unknown (no application recorded))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    config = Config{};
    config.browsers = {personal, work, home};
    config.rules = {zoomFromSlack, askForBank, gone, noCondition};
    const auto chosen = select(
        c.link, c.source ? std::optional<FocusAppInfo>(source("com.x", *c.source)) : std::nullopt);
    // For the bank link this is empty although a default exists: a rule that asks ends the
    // selection and leaves the choice to the picker.
    EXPECT_EQ(chosen ? std::optional(chosen->displayName()) : std::nullopt, c.expected);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().rule, "rule");
    EXPECT_EQ(trace.front().reason, c.firstReason);
  }
  // The rule's options go with the entry it chooses, after the entry's own arguments.
  config = Config{};
  // The loop stored copies in config, so the changed entry has to be put in again.
  work.arguments = std::vector<std::string>{"--profile-first"};
  config.browsers = {personal, work, home};
  config.rules = {zoomFromSlack};
  const auto chosen = select("https://acme.zoom.us/j/1", source("com.slack", "Slack"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->privateWindow, true);
  // The entry's arguments first, then the rule's; the order of the command line depends on it.
  EXPECT_EQ(chosen->arguments, (std::vector<std::string>{"--profile-first", "--new-window"}));
  // What the rules say when they ask, and when one is left out.
  SharedLogCapture log;
  // The rules now stand at positions 0 and 1, yet the messages below say rules[1] and rules[3],
  // the indexes they were made with.
  config.rules = {askForBank, noCondition};
  EXPECT_EQ(select("https://bank.test/"), std::nullopt);
  const auto warnings = log.messages("INFO");
  // Searched for and not compared as a whole list, since this selection has no source and may log
  // that at INFO too.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "rules[3] has no condition (from, urls, domains or workspaces): left out"),
            warnings.end());
  const auto debug = log.messages("DEBUG");
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "rules[1] asks: the picker chooses for https://bank.test/"),
            debug.end());
}

// The browser in front last decides after every other rule with useLastBrowser, and anywhere
// as a rule's browser = "last"; unknown, it lets the next rule decide. The store is asked only
// when such a rule is reached, for the configured browsers that can take the link.
TEST_F(BrowserSelectionTest, TheBrowserInFrontLastDecidesWhereItIsAskedFor) {
  // Each case gives the settings as TOML text, the browser the store reports, and whether the
  // store may be asked at all. An expectation of no question matters as much as the chosen entry.
  struct Case {
    const char* label;
    std::string settings;
    const char* link;
    std::optional<std::string> inFront;
    std::optional<std::string> opened;
    std::string decidedBy;
    bool asks;
  };
  // When the store knows nothing or names gamma, which is not configured, the selection goes on as
  // if the step had not matched. After a rule with "last" the next rule is tried, so decidedBy
  // moves from rules[0] to rules[1].
  const Case cases[] = {
      {"the setting, after the rules that do not decide", "useLastBrowser = true\n",
       "https://page.test/", "beta", "beta", "last", true},
      {"the setting, with none seen: the picker", "useLastBrowser = true\n", "https://page.test/",
       std::nullopt, std::nullopt, "", true},
      {"without the setting the store is not asked", "", "https://page.test/", "beta", std::nullopt,
       "", false},
      {"a rule that decides first: nothing is asked",
       "useLastBrowser = true\n[[rules]]\ndomains = [\"other.test\"]\nbrowser = \"alpha\"\n",
       "https://other.test/", "beta", "alpha", "rules[0]", false},
      {"a rule's browser = \"last\"", "[[rules]]\ndomains = [\"page.test\"]\nbrowser = \"last\"\n",
       "https://page.test/", "beta", "beta", "rules[0]", true},
      {"a rule's last, none seen: the next rule decides",
       "[[rules]]\ndomains = [\"page.test\"]\nbrowser = \"last\"\n"
       "[[rules]]\ndomains = [\"page.test\"]\nbrowser = \"alpha\"\n",
       "https://page.test/", std::nullopt, "alpha", "rules[1]", true},
      {"a browser seen that is not available", "useLastBrowser = true\n", "https://page.test/",
       "gamma", std::nullopt, "", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // The settings must come before the browsers: in TOML a key written after a [[browsers]]
    // header would belong to that entry and not to the top level. Beta appears twice, once with a
    // profile.
    config = TOMLParser::parseText(test.settings +
                                   "[[browsers]]\nname = \"alpha\"\n[[browsers]]\nname = "
                                   "\"beta\"\n[[browsers]]\nname = \"beta\"\nprofile = \"Work\"\n");
    // Cleared first, or a browser from the previous case would answer in one that expects none
    // seen.
    inFront.reset();
    if (test.inFront) inFront.emplace(*test.inFront, kNow);
    const auto opened = select(test.link);
    // Compares the entry's key and not just its name, so "beta" means the entry without a profile
    // and not the one for Work.
    EXPECT_EQ(opened ? std::optional<std::string>(opened->entryKey()) : std::nullopt, test.opened);
    EXPECT_EQ(decidedBy, test.decidedBy);
    // Each browser's id once, in the configuration's order.
    const std::vector<std::string> ids = {"alpha", "beta"};
    EXPECT_EQ(asked, test.asks ? ids : std::vector<std::string>());
  }
}

// Workspaces on an entry decide after the pin; on a rule they are one more condition. Either
// way a source without a workspace passes them over.
TEST_F(BrowserSelectionTest, WorkspacesSendTheLinksOpenedThere) {
  // The number 0 and an empty name together mean that the desktop does not say. sourceKnown set to
  // false goes further and passes no source at all.
  struct Case {
    const char* label;
    int workspace;
    const char* workspaceName;
    bool sourceKnown;
    std::optional<std::string> opened;
    std::string decidedBy;
  };
  // Entry and rule can name a workspace by number or by name: "3" fits the number 3, and "Home"
  // fits by name although its number is 5. Workspace 4, Other, is in neither list and leaves the
  // link undecided.
  const Case cases[] = {
      {"a rule's workspace by name", 2, "Work", true, "beta", "rules[0]"},
      {"an entry's workspace by number", 3, "", true, "alpha", "workspace"},
      {"an entry's workspace by name", 5, "Home", true, "alpha", "workspace"},
      {"a workspace nobody names", 4, "Other", true, std::nullopt, ""},
      {"the desktop does not say", 0, "", true, std::nullopt, ""},
      {"no source known", 0, "", false, std::nullopt, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    config = TOMLParser::parseText(
        "[[rules]]\nworkspaces = [\"Work\"]\nbrowser = \"beta\"\n"
        "[[browsers]]\nname = \"alpha\"\nworkspaces = [\"3\", \"Home\"]\n"
        "[[browsers]]\nname = \"beta\"\n");
    // Stays empty for the last case, so that the selection gets no source instead of one with
    // blank fields.
    std::optional<FocusAppInfo> from;
    if (test.sourceKnown) {
      from = source("org.example.Chat", "Chat");
      from->workspace = test.workspace;
      from->workspaceName = test.workspaceName;
    }
    // The text about the agent is passed in each case, but select() uses it only when there is no
    // source.
    const auto opened = select("https://page.test/", from, "the agent is not running");
    EXPECT_EQ(opened ? std::optional<std::string>(opened->name) : std::nullopt, test.opened);
    EXPECT_EQ(decidedBy, test.decidedBy);
  }
}

}  // namespace
}  // namespace corvane
