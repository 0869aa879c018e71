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
  void resolve(const std::string& link, std::function<void(ResolveResult)> done) override {
    requests.push_back(link);
    pending.push_back(std::move(done));
  }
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

  void start() {
    auto shared = std::make_shared<const Config>(config);
    model_ = std::make_unique<BrowsersModel>(shared->browsers, shared, workspace);
    state_ = std::make_unique<AppState>(shared, *model_);
    router_ = std::make_unique<LinkRouter>(*state_, workspace, *storage_, resolver, windows,
                                           [] { return Date(std::chrono::system_clock::now()); });
  }

  long countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

  Config config;
  FakeWorkspace workspace;
  FakeResolver resolver;
  FakeWindows windows;
  ScratchDirectory directory_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<BrowsersModel> model_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<LinkRouter> router_;
};

TEST_F(LinkRouterTest, DecidedLinkOpensTheBrowserAndEnds) {
  start();
  SharedLogCapture log;
  router_->openURLs({"https://news.test/a", "https://second.test/", "https://third.test/"});

  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{"https://news.test/a"});
  EXPECT_EQ(workspace.launches[0].arguments, std::vector<std::string>{"--new-window"});
  EXPECT_EQ(workspace.terminations, 1);
  EXPECT_TRUE(state_->openingLink());
  EXPECT_FALSE(state_->url());
  const auto lines = log.messages("DEBUG");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0],
            "open urls: [https://news.test/a, https://second.test/, https://third.test/]");
  EXPECT_EQ(lines[1], "Missing previousFocusedApp info");
  EXPECT_EQ(lines[2], "set openingLink to true");
  EXPECT_EQ(lines[3], "stripTrackingAttributes: false");
  EXPECT_EQ(lines[4], "expandShortenURLs: false");
  EXPECT_EQ(lines.back(), "[\"--new-window\"]");
  EXPECT_TRUE(resolver.requests.empty());
}

TEST_F(LinkRouterTest, UndecidedLinkGoesToThePicker) {
  config.stripTrackingAttributes = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://unknown.test/?utm_source=x&id=1"});

  EXPECT_TRUE(workspace.launches.empty());
  EXPECT_EQ(workspace.terminations, 0);
  EXPECT_EQ(state_->url(), "https://unknown.test/?id=1");
  EXPECT_EQ(windows.shown, 2);  // when the link arrives and when it is stored
  const auto lines = log.messages("DEBUG");
  EXPECT_EQ(lines.back(), "assign https://unknown.test/?id=1 to urlData");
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
  EXPECT_EQ(log.messages("DEBUG"),
            (std::vector<std::string>{"open urls: []", "Missing previousFocusedApp info"}));
}

TEST_F(LinkRouterTest, SourceApplicationIsLoggedAndUsed) {
  config.browsers[1].apps = std::vector<std::string>{"Chat"};
  start();
  storage_->saveFocusRecords(
      FocusAppInfo{"org.example.Chat", "Chat", Date(std::chrono::system_clock::now())},
      std::nullopt);
  SharedLogCapture log;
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

  ASSERT_EQ(resolver.requests, std::vector<std::string>{"https://short.test/x?"});
  EXPECT_TRUE(workspace.launches.empty()) << "routing waits for the network";
  resolver.answer(0, std::string("https://news.test/story?utm_medium=mail&page=2"));

  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].links,
            std::vector<std::string>{"https://news.test/story?page=2"});
  const auto lines = log.messages("DEBUG");
  EXPECT_EQ(countOf(lines, "stripTrackingAttributes: "), 2);
  EXPECT_EQ(countOf(lines, "resolveURL: https://short.test/x?"), 1);
  EXPECT_EQ(countOf(lines, "resolveURL - result: https://news.test/story?utm_medium=mail&page=2"),
            1);
}

TEST_F(LinkRouterTest, FailedExpansionKeepsTheStrippedLink) {
  config.stripTrackingAttributes = true;
  config.expandShortenURLs = true;
  start();
  SharedLogCapture log;
  router_->openURLs({"https://short.test/x?gclid=1&k=v"});
  resolver.answer(0, ResolveError{ResolveError::Kind::timedOut, "The request timed out."});

  EXPECT_EQ(state_->url(), "https://short.test/x?k=v");
  EXPECT_EQ(countOf(log.messages("DEBUG"), "stripTrackingAttributes: "), 1);
  EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"error The request timed out."});
}

TEST_F(LinkRouterTest, LinksWaitingForTheNetworkFinishInTheOrderTheyAnswer) {
  config.expandShortenURLs = true;
  start();
  router_->openURLs({"https://first.test/"});
  router_->openURLs({"https://second.test/"});
  ASSERT_EQ(resolver.pending.size(), 2u);
  resolver.answer(1, std::string("https://second-final.test/"));
  EXPECT_EQ(state_->url(), "https://second-final.test/");
  resolver.answer(0, std::string("https://first-final.test/"));
  EXPECT_EQ(state_->url(), "https://first-final.test/");
}

TEST_F(LinkRouterTest, BrowserThatCannotStartLosesTheLinkLoudly) {
  start();
  workspace.launchError = "no executable program news-browser";
  std::vector<std::pair<std::string, std::string>> lost;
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
    resolver = FakeResolver();
    start();
    RouteReport report;
    router_->explainInto(&report);
    SharedLogCapture log;
    router_->openURLs({c.link});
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
      EXPECT_EQ(report.launch.commands, std::vector<std::vector<std::string>>{c.expectedCommand});
      EXPECT_EQ(report.rules.back().rule, "domain");
      EXPECT_TRUE(report.rules.back().matched);
      EXPECT_EQ(log.messages("DEBUG").back(), "[\"--new-window\"]") << "a launch's log lines";
    } else {
      EXPECT_FALSE(report.browser);
      ASSERT_EQ(report.picker.size(), 2u);
      EXPECT_EQ(report.picker[0].name, "news");
      EXPECT_EQ(log.messages("DEBUG").back(), "assign https://unknown.test/ to urlData");
    }
    EXPECT_EQ(report.expanded.has_value(), c.expand);
    workspace.dryRuns.clear();
  }
}

}  // namespace
}  // namespace corvane
