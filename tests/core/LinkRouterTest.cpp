/*
 * Drives a LinkRouter with a real AppState, BrowsersModel and Storage, while fakes stand in for
 * the desktop, the network and the windows. A test first edits config, then calls start(), which
 * builds the objects from a copy of it, and then hands links to openURLs. Links that need
 * expansion wait in the fake resolver until the test answers them. The outcome is read from the
 * recorded launches, the links offered in AppState, the log lines or a RouteReport.
 */
#include "routing/LinkRouter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppState.h"
#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/BrowsersModel.h"
#include "routing/RouteReport.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::ScratchDirectory;
using testing::SharedLogCapture;

/// Keeps each request until the test answers it, as the network would, later.
class FakeResolver : public LinkResolver {
 public:
  // Returns without calling done, so openURLs comes back while the link is still in flight. A
  // request and its callback are stored together, and one index therefore names both.
  void resolve(const std::string& link, std::function<void(ResolveResult)> done) override {
    requests.push_back(link);
    pending.push_back(std::move(done));
  }
  // The callback stays in the list after the call, so later indexes do not shift and a test can
  // answer in any order. at() throws for a request that was never made instead of calling through
  // a bad reference.
  void answer(std::size_t index, ResolveResult result) { pending.at(index)(std::move(result)); }

  std::vector<std::string> requests;
  std::vector<std::function<void(ResolveResult)>> pending;
};

class FakeWindows : public WindowHost {
 public:
  void showWindows() override { ++shown; }
  int shown = 0;
};

class LinkRouterTest : public ::testing::Test {
 protected:
  // Only news has a rule, its domain, and only news has extra arguments. The entry other matches
  // nothing by itself, so a link reaches it only when a test gives it a rule. Both are installed
  // in the fake workspace, so either can be launched.
  void SetUp() override {
    storage_ = std::make_unique<Storage>(directory_.path() / "preferences.sqlite3");
    Browser news;
    news.name = "news";
    news.domains = std::vector<std::string>{"news.test"};
    news.arguments = std::vector<std::string>{"--new-window"};
    Browser other;
    other.name = "other";
    config.browsers = {news, other};
    workspace.install("news");
    workspace.install("other");
  }

  // Takes a copy of config, so settings changed afterwards have no effect until the next start().
  // Calling it again gives a new model, state and router, which drops links offered earlier. The
  // workspace, resolver, windows and storage carry over, and a test that loops has to reset what
  // it reads from them.
  void start() {
    auto shared = std::make_shared<const Config>(config);
    model_ = std::make_unique<BrowsersModel>(shared->browsers, shared, workspace);
    state_ = std::make_unique<AppState>(shared, *model_);
    router_ =
        std::make_unique<LinkRouter>(*state_, workspace, workspace, *storage_, resolver, windows,
                                     [] { return Date(std::chrono::system_clock::now()); });
  }

  // Counts the lines that start with the prefix, so a test can check how often a step ran without
  // fixing the rest of the line.
  long countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

  Config config;
  FakeWorkspace workspace;
  FakeResolver resolver;
  FakeWindows windows;
  // Members are destroyed in reverse order: the router goes before the state it refers to, the
  // state before the model, and the storage before the directory in which its database lies. A new
  // member has to be placed with that in mind.
  ScratchDirectory directory_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<BrowsersModel> model_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<LinkRouter> router_;
};

TEST_F(LinkRouterTest, DecidedLinkOpensTheBrowserAndEnds) {
  start();
  SharedLogCapture log;
  router_->openURLs({"https://news.test/a"});

  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{"https://news.test/a"});
  EXPECT_EQ(workspace.launches[0].arguments, std::vector<std::string>{"--new-window"});
  // With the only link decided and no other left, the router asks for the process to end exactly
  // once.
  EXPECT_EQ(workspace.terminations, 1);
  EXPECT_FALSE(state_->openingLink()) << "no window work for a decided link";
  EXPECT_EQ(windows.shown, 0);
  EXPECT_FALSE(state_->url());
  const auto lines = log.messages("DEBUG");
  // Guards the indexes below. The first four lines and the last one are fixed; what is logged
  // between them is left open.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "open urls: [https://news.test/a]");
  EXPECT_EQ(lines[1], "Missing previousFocusedApp info");
  EXPECT_EQ(lines[2], "stripTrackingAttributes: false");
  EXPECT_EQ(lines[3], "expandShortenURLs: false");
  EXPECT_EQ(lines.back(), "[\"--new-window\"]");
  EXPECT_TRUE(resolver.requests.empty());
}

// Each link of one call is routed on its own: decided ones open, the others wait in the picker
// in the order they came, and a link refused as an option goes nowhere. No browser start may
// end the process while a link of the same call is still to be routed.
TEST_F(LinkRouterTest, EveryLinkOfACallIsRoutedOnItsOwn) {
  struct Case {
    std::vector<std::string> links;
    std::vector<std::string> launched;
    std::vector<std::string> offered;
    // One showing is counted for each link that goes to the picker, so two undecided links in a
    // call give 2.
    int windowsShown;
  };
  // The last row mixes an option-like string and an empty one with a proper link. Neither is
  // launched or offered, and neither keeps the proper link from opening.
  const Case cases[] = {
      {{"https://news.test/a", "https://news.test/b"},
       {"https://news.test/a", "https://news.test/b"},
       {},
       0},
      {{"https://news.test/a", "https://second.test/", "https://third.test/"},
       {"https://news.test/a"},
       {"https://second.test/", "https://third.test/"},
       2},
      {{"https://second.test/", "https://news.test/b"},
       {"https://news.test/b"},
       {"https://second.test/"},
       1},
      {{"--user-data-dir=/tmp/x", "", "https://news.test/c"}, {"https://news.test/c"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links.front());
    // The workspace and the windows outlive start(), so the records of the previous row have to go
    // first.
    workspace.launches.clear();
    windows.shown = 0;
    start();
    std::vector<std::size_t> pendingAtEachStart;
    // Runs at the moment the router asks to end the process and notes whether links were still in
    // flight, 1 for yes and 0 for no. Checking after openURLs would be too late, since by then
    // nothing is pending.
    workspace.onTerminate = [&] {
      pendingAtEachStart.push_back(router_->hasLinksInFlight() ? 1 : 0);
    };
    router_->openURLs(c.links);

    std::vector<std::string> launched;
    for (const auto& launch : workspace.launches) launched.push_back(launch.links.at(0));
    EXPECT_EQ(launched, c.launched);
    EXPECT_EQ(
        std::vector<std::string>(state_->offeredLinks().begin(), state_->offeredLinks().end()),
        c.offered);
    EXPECT_EQ(windows.shown, c.windowsShown);
    EXPECT_FALSE(router_->hasLinksInFlight());
    // Only the last link routed may find nothing left to route.
    ASSERT_EQ(pendingAtEachStart.size(), c.launched.size());
    // A start sees nothing pending only if its link was the last of the call. For news/a, second,
    // third the one launch comes first and must see 1; for second, news/b it comes last and must
    // see 0. The row needs at least one launch, because back() has no meaning on an empty list.
    const bool lastWasDecided = c.launched.back() == c.links.back();
    for (std::size_t i = 0; i + 1 < pendingAtEachStart.size(); ++i) {
      EXPECT_EQ(pendingAtEachStart[i], 1u) << i;
    }
    EXPECT_EQ(pendingAtEachStart.back(), lastWasDecided ? 0u : 1u);
    // The callback holds references to variables of this pass through the loop, so it must not
    // outlive them.
    workspace.onTerminate = nullptr;
  }
}

TEST_F(LinkRouterTest, UndecidedLinkGoesToThePicker) {
  config.stripTrackingAttributes = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://unknown.test/?utm_source=x&id=1"});

  EXPECT_TRUE(workspace.launches.empty());
  // The process has to stay alive here, since the user still has to choose a browser.
  EXPECT_EQ(workspace.terminations, 0);
  EXPECT_EQ(state_->url(), "https://unknown.test/?id=1");
  EXPECT_TRUE(state_->openingLink());
  EXPECT_EQ(windows.shown, 1);  // once the link is offered
  const auto lines = log.messages("DEBUG");
  EXPECT_EQ(lines.back(), "assign https://unknown.test/?id=1 to urlData");
  // Only the presence of these two lines is checked, not their position among the others.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removeTrackingAttributes from https://unknown.test/?utm_source=x&id=1"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removeTrackingAttributes - result https://unknown.test/?id=1"),
            lines.end());
}

TEST_F(LinkRouterTest, EmptyListChangesNothing) {
  start();
  SharedLogCapture log;
  router_->openURLs({});
  EXPECT_FALSE(state_->openingLink());
  EXPECT_EQ(windows.shown, 0);
  // The whole log is compared, which shows that the steps taken per link, such as the stripping
  // line, do not run for an empty list.
  EXPECT_EQ(log.messages("DEBUG"),
            (std::vector<std::string>{"open urls: []", "Missing previousFocusedApp info"}));
}

TEST_F(LinkRouterTest, SourceApplicationIsLoggedAndUsed) {
  // Must be set before start() copies the configuration.
  config.browsers[1].apps = std::vector<std::string>{"Chat"};
  start();
  storage_->saveFocusRecords(
      FocusAppInfo{"org.example.Chat", "Chat", Date(std::chrono::system_clock::now())},
      std::nullopt);
  SharedLogCapture log;
  // The host also fits the domain of news, so both entries could claim this link. Expecting
  // other.desktop fixes the order: the application the link came from wins over the domain.
  router_->openURLs({"https://news.test/"});
  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].entry.filename(), "other.desktop");
  EXPECT_EQ(log.messages("DEBUG")[1], "source app: org.example.Chat - Chat");
}

TEST_F(LinkRouterTest, SuccessfulExpansionIsStrippedAgain) {
  config.stripTrackingAttributes = true;
  config.expandShortenURLs = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://short.test/x?fbclid=1"});

  // Stripping comes before the request, so fbclid is not sent to the short link's server. The "?"
  // stays behind although the query is now empty.
  ASSERT_EQ(resolver.requests, std::vector<std::string>{"https://short.test/x?"});
  EXPECT_TRUE(workspace.launches.empty()) << "routing waits for the network";
  // The answer brings a tracking parameter of its own. The second pass removes utm_medium and
  // keeps page=2, and only then does the news.test domain decide.
  resolver.answer(0, std::string("https://news.test/story?utm_medium=mail&page=2"));

  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].links,
            std::vector<std::string>{"https://news.test/story?page=2"});
  const auto lines = log.messages("DEBUG");
  // One line for the link as received and one for the link it expanded to.
  EXPECT_EQ(countOf(lines, "stripTrackingAttributes: "), 2);
  EXPECT_EQ(countOf(lines, "resolveURL: https://short.test/x?"), 1);
  EXPECT_EQ(countOf(lines, "resolveURL - result: https://news.test/story?utm_medium=mail&page=2"),
            1);
}

// Rewrites see the link before any rule, in file order, each at most once: two that undo each
// other end, and the rule that decides sees the last result.
TEST_F(LinkRouterTest, RewritesComeBeforeTheRulesAndEachRunsOnce) {
  config.rewrites = {
      {0, "re:^https://mirror\\.test/(.*)", "https://news.test/$1"},
      {1, "news.test/loop", "https://mirror.test/loop"},
      {2, "old.test", "https://news.test/from-old"},
  };
  config.unwrapRedirects = true;
  config.stripListedTrackingParameters = true;
  struct Case {
    const char* link;
    const char* routed;
    bool decided;  // by the news entry's domain; otherwise offered in the picker
  };
  const Case cases[] = {
      {"https://mirror.test/story?id=1", "https://news.test/story?id=1", true},
      {"https://old.test/anything", "https://news.test/from-old", true},
      // rewrites[0], then [1] takes it back, and [0] does not run again.
      {"https://mirror.test/loop", "https://mirror.test/loop", false},
      // The wrapper is opened first, then the rewrite, then the list's parameters go.
      {"https://slack-redir.net/link?url=https%3A%2F%2Fmirror.test%2Fa%3Fmsclkid%3D9",
       "https://news.test/a?", true},
      {"https://unknown.test/", "https://unknown.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    workspace.launches.clear();
    start();
    router_->openURLs({c.link});
    if (c.decided) {
      ASSERT_EQ(workspace.launches.size(), 1u);
      EXPECT_EQ(workspace.launches[0].entry.filename(), "news.desktop");
      EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{c.routed});
    } else {
      EXPECT_TRUE(workspace.launches.empty());
      // start() made a new state for this row, so the link seen here cannot be left over from an
      // earlier one.
      EXPECT_EQ(state_->url(), c.routed);
    }
  }
}

// A rewrite that cannot work is said once and left out; the link goes on and the rewrites
// after it still run.
TEST_F(LinkRouterTest, ARewriteThatCannotWorkIsLeftOutWithOneWarning) {
  // The first number is the one that messages show, as in rewrites[1]. The three entries cover a
  // pattern that can never work, one that matches but yields no link here, and one that works.
  config.rewrites = {
      {0, "re:(unclosed", "https://news.test/"},
      {1, "re:^https://a\\.test/(.*)", "$1"},
      {2, "a.test", "https://news.test/from-a"},
  };
  start();
  SharedLogCapture log;
  router_->openURLs({"https://a.test/x", "https://a.test/y"});

  ASSERT_EQ(workspace.launches.size(), 2u);
  for (const auto& launch : workspace.launches) {
    EXPECT_EQ(launch.links, std::vector<std::string>{"https://news.test/from-a"});
  }
  const auto warnings = log.messages("WARNING");
  EXPECT_EQ(countOf(warnings, "Leaving out the pattern \"re:(unclosed\""), 1);
  // rewrites[1] can work on some links; on these its result "x" is no link.
  EXPECT_EQ(countOf(warnings, "Leaving out rewrites[1] for https://a.test/x: its result \"x\""),
            1);
  EXPECT_EQ(countOf(warnings, "Leaving out rewrites[1] for https://a.test/y: its result \"y\""),
            1);
}

// Where a short link leads is read as a new link: a wrapper there is opened, and a rewrite that
// ran before the expansion does not run again.
TEST_F(LinkRouterTest, WhereAShortLinkLeadsIsUnwrappedAndRewrittenToo) {
  config.expandShortenURLs = true;
  config.unwrapRedirects = true;
  // The first expression matches its own result as well, since mirror is among its hosts. The path
  // is short.test/s to mirror.test/s, which is what the resolver is asked for; the answer unwraps
  // to other.test/done, and the second rewrite makes it news.test/done.
  config.rewrites = {{0, "re:^https://(short|mirror)\\.test/(.*)", "https://mirror.test/$2"},
                     {1, "re:^https://other\\.test/(.*)", "https://news.test/$1"}};
  start();
  RouteReport report;
  RouteReporter reporter(report, workspace, workspace, *model_);
  // Has to come before openURLs, so that the link's steps land in the report and no browser is
  // launched.
  router_->routeInto(&reporter);
  router_->openURLs({"https://short.test/s"});
  ASSERT_EQ(resolver.requests, std::vector<std::string>{"https://mirror.test/s"});
  resolver.answer(0, std::string("https://www.google.com/url?q=https%3A%2F%2Fother.test%2Fdone"));

  EXPECT_EQ(report.routed, "https://news.test/done");
  // One step before the expansion and two after it, in the order they ran; afterExpansion tells
  // them apart.
  ASSERT_EQ(report.rewrites.size(), 3u);
  EXPECT_EQ(report.rewrites[0].what, "rewrites[0]");
  EXPECT_FALSE(report.rewrites[0].afterExpansion);
  EXPECT_EQ(report.rewrites[1].what, "unwrapRedirects");
  EXPECT_EQ(report.rewrites[1].after, "https://other.test/done");
  EXPECT_TRUE(report.rewrites[1].afterExpansion);
  EXPECT_EQ(report.rewrites[2].what, "rewrites[1]");
  ASSERT_TRUE(report.browser.has_value());
  EXPECT_EQ(report.browser->name, "news");
}

TEST_F(LinkRouterTest, FailedExpansionKeepsTheStrippedLink) {
  config.stripTrackingAttributes = true;
  config.expandShortenURLs = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://short.test/x?gclid=1&k=v"});
  resolver.answer(0, ResolveError{ResolveError::Kind::timedOut, "The request timed out."});

  // A failure is no dead end: the link goes on as it was sent to the resolver, already without
  // gclid. There is no new link to strip, hence the single stripping line below.
  EXPECT_EQ(state_->url(), "https://short.test/x?k=v");
  EXPECT_EQ(countOf(log.messages("DEBUG"), "stripTrackingAttributes: "), 1);
  EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"error The request timed out."});
}

// Undecided links queue in the picker in the order they are decided on; none replaces another.
TEST_F(LinkRouterTest, LinksWaitingForTheNetworkFinishInTheOrderTheyAnswer) {
  config.expandShortenURLs = true;
  start();
  router_->openURLs({"https://first.test/"});
  EXPECT_TRUE(state_->openingLink()) << "the picker shows, busy, while the network answers";
  EXPECT_EQ(windows.shown, 1);
  router_->openURLs({"https://second.test/"});
  ASSERT_EQ(resolver.pending.size(), 2u);
  EXPECT_TRUE(router_->hasLinksInFlight());
  // Answers the later request first, so that the order of arrival and the order of answers differ.
  resolver.answer(1, std::string("https://second-final.test/"));
  EXPECT_EQ(state_->url(), "https://second-final.test/");
  resolver.answer(0, std::string("https://first-final.test/"));
  // The link at the front stays current when another is added, so the picker does not change under
  // the user's hand.
  EXPECT_EQ(state_->url(), "https://second-final.test/");
  EXPECT_EQ(std::vector<std::string>(state_->offeredLinks().begin(), state_->offeredLinks().end()),
            (std::vector<std::string>{"https://second-final.test/", "https://first-final.test/"}));
  EXPECT_FALSE(router_->hasLinksInFlight());

  // Takes the front link away and makes the next one current. After the last one url() is empty.
  state_->takeOfferedLink();
  EXPECT_EQ(state_->url(), "https://first-final.test/");
  state_->takeOfferedLink();
  EXPECT_FALSE(state_->url());
}

// An ending program decides the links still waiting for the network at once, unexpanded, and
// ignores the answers that come later.
TEST_F(LinkRouterTest, EndingDecidesLinksStillWaitingForTheNetwork) {
  config.expandShortenURLs = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://news.test/short", "https://unknown.test/short"});
  ASSERT_EQ(resolver.pending.size(), 2u);
  // Both links are routed before this returns: the first matches the news domain as it stands and
  // opens, the second goes to the picker.
  router_->finishWithoutWaiting();

  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{"https://news.test/short"});
  EXPECT_EQ(state_->url(), "https://unknown.test/short");
  EXPECT_FALSE(router_->hasLinksInFlight());
  EXPECT_EQ(countOf(log.messages("ERROR"), "error not expanded: Corvane is ending"), 2);

  // The fake still holds both callbacks, so the answers really reach the router. The second one
  // leads to news.test and would launch a browser if it were followed.
  resolver.answer(0, std::string("https://elsewhere.test/"));
  resolver.answer(1, std::string("https://news.test/late"));
  EXPECT_EQ(workspace.launches.size(), 1u) << "a late answer opens nothing";
  EXPECT_EQ(state_->offeredLinkCount(), 1u);
}

TEST_F(LinkRouterTest, BrowserThatCannotStartLosesTheLinkLoudly) {
  start();
  workspace.launchError = "no executable program news-browser";
  std::vector<std::pair<std::string, std::string>> lost;
  // The handler gets the link and a message that names the browser, while the log line below gives
  // only the cause.
  router_->onLinkLost([&lost](const std::string& link, const std::string& problem) {
    lost.emplace_back(link, problem);
  });
  SharedLogCapture log;
  router_->openURLs({"https://news.test/a"});

  EXPECT_EQ(workspace.terminations, 0) << "main ends the process, with a failure";
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].first, "https://news.test/a");
  EXPECT_EQ(lost[0].second, "Cannot start news: no executable program news-browser");
  EXPECT_EQ(log.messages("ERROR"),
            std::vector<std::string>{"Cannot open the link: no executable program news-browser"});
}

TEST_F(LinkRouterTest, ExplainingTakesTheSameRoadAndOpensNothing) {
  struct Case {
    std::string link;
    bool expand;
    std::optional<std::string> browser;
    std::vector<std::string> expectedCommand;
  };
  const Case cases[] = {
      {"https://news.test/a?utm_source=x",
       false,
       "news",
       {"news", "--new-window", "https://news.test/a?"}},
      {"https://short.test/", true, "news", {"news", "--new-window", "https://news.test/long?"}},
      {"https://unknown.test/", false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    config.stripTrackingAttributes = true;
    config.expandShortenURLs = c.expand;
    // Empties the requests of the previous row, so index 0 below is this row's request.
    resolver = FakeResolver();
    start();
    RouteReport report;
    RouteReporter reporter(report, workspace, workspace, *model_);
    router_->routeInto(&reporter);
    SharedLogCapture log;
    router_->openURLs({c.link});
    // Only a row with expansion has a waiting request; answering without one would throw.
    if (c.expand) resolver.answer(0, std::string("https://news.test/long?fbclid=2"));

    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.received, c.link);
    EXPECT_TRUE(workspace.launches.empty());
    EXPECT_EQ(workspace.terminations, 0);
    EXPECT_FALSE(state_->url()) << "the picker is not given the link";
    ASSERT_FALSE(report.rules.empty());
    if (c.browser) {
      ASSERT_TRUE(report.browser);
      EXPECT_EQ(report.browser->name, *c.browser);
      // The command is built as for a real start: program, the entry's arguments, then the link as
      // it stands after stripping. With utm_source gone from the first row, a bare "?" remains.
      EXPECT_EQ(report.launch.commands, std::vector<std::vector<std::string>>{c.expectedCommand});
      EXPECT_EQ(report.rules.back().rule, "domain");
      EXPECT_TRUE(report.rules.back().matched);
      EXPECT_EQ(log.messages("DEBUG").back(), "[\"--new-window\"]") << "a launch's log lines";
    } else {
      EXPECT_FALSE(report.browser);
      // With no rule matching, the report lists the browsers the picker would offer, in the order
      // of the configuration.
      ASSERT_EQ(report.picker.size(), 2u);
      EXPECT_EQ(report.picker[0].name, "news");
      EXPECT_EQ(log.messages("DEBUG").back(), "assign https://unknown.test/ to urlData");
    }
    // The expanded link is reported only when an expansion took place, and is not filled with the
    // original otherwise.
    EXPECT_EQ(report.expanded.has_value(), c.expand);
    workspace.dryRuns.clear();
  }
}

}  // namespace
}  // namespace corvane
