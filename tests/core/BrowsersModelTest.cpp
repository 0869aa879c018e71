/*
 * Tests how a configured list of browsers is narrowed down to those that can be used right now.
 * The Browser cases cover the entry lookup, the check for the file on disk and equality. The model
 * cases build a BrowsersModel from a list, a config and a fake workspace, then compare the
 * returned names, in order, and the captured warnings. The model keeps looking at the test's own
 * workspace, so installing a browser or clearing the running list between two calls shows in the
 * second answer.
 */
#include "config/BrowsersModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeWorkspace.h"
#include "TestHome.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::SharedLogCapture;

Browser browser(std::string name) {
  Browser result;
  result.name = std::move(name);
  return result;
}

// Keeps order and duplicates, so one comparison of vectors checks both which browsers came back
// and in what order.
std::vector<std::string> names(const std::vector<Browser>& browsers) {
  std::vector<std::string> result;
  for (const auto& item : browsers) result.push_back(item.name);
  return result;
}

// An absent setting (nullopt) and an explicit false are different inputs, though the model must
// treat them alike.
std::shared_ptr<const Config> config(std::optional<bool> useOnlyRunningBrowsers) {
  auto result = std::make_shared<Config>();
  result->useOnlyRunningBrowsers = useOnlyRunningBrowsers;
  return result;
}

TEST(BrowserTest, AppFileNameIsTheDesktopFileName) {
  EXPECT_EQ(browser("firefox-esr").appFileName(), "firefox-esr.desktop");
  // Dots in the name are not taken for an extension: the suffix is appended all the same.
  EXPECT_EQ(browser("org.mozilla.firefox").appFileName(), "org.mozilla.firefox.desktop");
}

TEST(BrowserTest, ApplicationURLIsTheWorkspaceLookup) {
  FakeWorkspace workspace;
  workspace.install("firefox");
  // Compared with the workspace's own answer, so the test does not depend on where the fake puts
  // its entries.
  EXPECT_EQ(browser("firefox").entryPath(workspace), workspace.entryPath("firefox"));
  EXPECT_EQ(browser("chromium").entryPath(workspace), std::nullopt);
}

TEST(BrowserTest, IsInstalledWhenTheEntryFileExists) {
  FakeWorkspace workspace;
  workspace.install("firefox");
  // Separates the two conditions: a lookup that succeeds is not enough, the file itself must be
  // there.
  workspace.staleEntries.insert("chromium");
  EXPECT_TRUE(browser("firefox").isInstalled(workspace));
  // Found by the lookup, yet nothing at the path.
  ASSERT_TRUE(browser("chromium").entryPath(workspace).has_value());
  EXPECT_FALSE(browser("chromium").isInstalled(workspace));
  EXPECT_FALSE(browser("brave-browser").isInstalled(workspace));
  workspace.uninstall("firefox");
  EXPECT_FALSE(browser("firefox").isInstalled(workspace));
}

TEST(BrowserTest, EqualWhenAllFieldsAreEqual) {
  Browser base = browser("firefox");
  base.shortcut = "f";
  base.domains = std::vector<std::string>{"a.com", "b.com"};
  // Each row changes one field of a copy of the base, so a field that equality forgets fails under
  // its own name. A new field of Browser needs a row here. The base leaves `apps` absent, which
  // must differ from an empty list.
  const std::vector<std::pair<const char*, std::function<void(Browser&)>>> changes = {
      {"name", [](Browser& b) { b.name = "Firefox"; }},
      {"shortcut", [](Browser& b) { b.shortcut = std::nullopt; }},
      {"domains order",
       [](Browser& b) {
         // The same two domains swapped: order counts, because the lists are compared element by
         // element.
         b.domains = std::vector<std::string>{"b.com", "a.com"};
       }},
      {"apps empty vs absent", [](Browser& b) { b.apps = std::vector<std::string>{}; }},
      {"default", [](Browser& b) { b.isDefault = false; }},
      {"hidden", [](Browser& b) { b.hidden = true; }},
      {"arguments", [](Browser& b) { b.arguments = std::vector<std::string>{"--new"}; }},
  };
  EXPECT_EQ(base, Browser(base));
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    // A fresh copy for each row keeps the changes from adding up; otherwise one early difference
    // would hide a later field that is not compared.
    Browser other = base;
    change(other);
    EXPECT_NE(base, other);
  }
}

class BrowsersModelTest : public ::testing::Test {
 protected:
  FakeWorkspace workspace;
  // Entries pile up over the whole test, so an expectation after several calls covers the warnings
  // of them all.
  SharedLogCapture log;
};

TEST_F(BrowsersModelTest, KeepsTheConfiguredOrder) {
  // The install order differs from the configured order, and so does the alphabetical one, so a
  // result sorted either way would fail.
  for (const char* id : {"chromium", "firefox", "brave-browser"}) workspace.install(id);
  const BrowsersModel model({browser("firefox"), browser("brave-browser"), browser("chromium")},
                            config(std::nullopt), workspace);
  EXPECT_EQ(names(model.availableBrowsers()),
            (std::vector<std::string>{"firefox", "brave-browser", "chromium"}));
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(BrowsersModelTest, LeavesOutTheMiddleBrowserThatIsNotInstalled) {
  workspace.install("firefox");
  workspace.install("chromium");
  const BrowsersModel model({browser("firefox"), browser("opera"), browser("chromium")},
                            config(std::nullopt), workspace);
  EXPECT_EQ(names(model.availableBrowsers()), (std::vector<std::string>{"firefox", "chromium"}));
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"WARNING: Invalid browser configuration: opera. Ignoring"}));
  // The configured list itself is not filtered.
  EXPECT_EQ(model.browsers().size(), 3u);
}

TEST_F(BrowsersModelTest, WarnsOnlyWhenAskedToWarn) {
  // A stale entry counts as missing just like one that the lookup does not find, and draws the
  // same warning.
  workspace.staleEntries.insert("opera");
  workspace.install("firefox");
  const BrowsersModel model({browser("opera"), browser("firefox")}, config(std::nullopt),
                            workspace);
  using Missing = BrowsersModel::MissingBrowsers;
  // Routing asks once per link and warns; the views ask again on every update and do not.
  const std::vector<std::string> firefox = {"firefox"};
  // Without an argument the call warns; this is the one that accounts for the single entry
  // expected after three calls.
  EXPECT_EQ(names(model.availableBrowsers()), firefox);
  EXPECT_EQ(names(model.availableBrowsers(Missing::ignore)), firefox);
  EXPECT_EQ(names(model.availableBrowsers(Missing::ignore)), firefox);
  const std::string warning = "WARNING: Invalid browser configuration: opera. Ignoring";
  EXPECT_EQ(log.entries(), std::vector<std::string>{warning});
  // The next link warns again.
  EXPECT_EQ(names(model.availableBrowsers(Missing::warn)), firefox);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{warning, warning}));
}

TEST_F(BrowsersModelTest, ReflectsInstallationAtTheMomentOfAsking) {
  // Built before anything is installed: a model that worked out its answer in the constructor
  // would still return nothing after the install below.
  const BrowsersModel model({browser("firefox")}, config(std::nullopt), workspace);
  EXPECT_TRUE(model.availableBrowsers().empty());
  workspace.install("firefox");
  EXPECT_EQ(names(model.availableBrowsers()), std::vector<std::string>{"firefox"});
}

TEST_F(BrowsersModelTest, KeepsHiddenBrowsers) {
  workspace.install("firefox");
  Browser hidden = browser("firefox");
  hidden.hidden = true;
  const BrowsersModel model({hidden}, config(std::nullopt), workspace);
  // Compares whole Browser values rather than names, so the hidden flag must also come through
  // unchanged.
  EXPECT_EQ(model.availableBrowsers(), std::vector<Browser>{hidden});
}

TEST_F(BrowsersModelTest, UseOnlyRunningBrowsersDropsTheOthersSilently) {
  // The first is neither running nor installed: dropped by the running filter, so no warning.
  workspace.install("chromium");
  // The configured name is matched with the first field, here `chromium`. The second item, whose
  // first field is empty, must match no browser and do no harm.
  workspace.running = {{"chromium", "Chromium", std::nullopt}, {"", std::nullopt, std::nullopt}};
  const BrowsersModel model({browser("firefox"), browser("chromium")}, config(true), workspace);
  EXPECT_EQ(names(model.availableBrowsers()), std::vector<std::string>{"chromium"});
  EXPECT_TRUE(log.entries().empty());
  // One look at the session serves every browser; the next call looks again.
  EXPECT_EQ(workspace.runningQueries, 1);
  // Chromium is still installed, so the empty result below can come only from the running filter.
  workspace.running.clear();
  EXPECT_TRUE(model.availableBrowsers().empty());
  EXPECT_EQ(workspace.runningQueries, 2);
}

TEST_F(BrowsersModelTest, RunningMatchIsExactAndCaseSensitive) {
  workspace.install("firefox");
  workspace.install("chromium");
  // Both browsers are installed, so only the running filter can drop them: `Firefox` differs in
  // case, and `chromium-browser` merely starts with the configured name.
  workspace.running = {{"Firefox", "Firefox", std::nullopt}, {"chromium-browser", {}, {}}};
  const BrowsersModel model({browser("firefox"), browser("chromium")}, config(true), workspace);
  EXPECT_TRUE(model.availableBrowsers().empty());
}

TEST_F(BrowsersModelTest, RunningFilterOffOrAbsentKeepsEveryBrowser) {
  workspace.install("firefox");
  for (const auto& setting : {std::optional<bool>(false), std::optional<bool>()}) {
    const BrowsersModel model({browser("firefox")}, config(setting), workspace);
    EXPECT_EQ(names(model.availableBrowsers()), std::vector<std::string>{"firefox"});
  }
  // A null config is accepted and means the same as an absent setting: no running filter.
  const BrowsersModel withoutConfig({browser("firefox")}, nullptr, workspace);
  EXPECT_EQ(names(withoutConfig.availableBrowsers()), std::vector<std::string>{"firefox"});
  // Without the filter the session's processes and windows are never looked at.
  EXPECT_EQ(workspace.runningQueries, 0);
}

TEST_F(BrowsersModelTest, RunningBrowserNotInstalledIsWarnedAbout) {
  // Opera passes the running filter and then fails the installation check, which is the step that
  // warns. A browser that is not running is dropped before that step, hence silently.
  workspace.running = {{"opera", "Opera", std::nullopt}};
  const BrowsersModel model({browser("opera")}, config(true), workspace);
  EXPECT_TRUE(model.availableBrowsers().empty());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"WARNING: Invalid browser configuration: opera. Ignoring"}));
}

TEST_F(BrowsersModelTest, SetBrowsersNotifiesObservers) {
  workspace.install("firefox");
  workspace.install("chromium");
  BrowsersModel model({browser("firefox")}, config(std::nullopt), workspace);
  int notifications = 0;
  std::vector<std::string> seen;
  // The observer reads the list back from the model, so this also proves that the new list is in
  // place before observers are called.
  model.onBrowsersChanged([&] {
    ++notifications;
    seen = names(model.browsers());
  });
  model.setBrowsers({browser("chromium"), browser("firefox")});
  // Exactly one: neither building the model nor registering the observer triggers a call.
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"chromium", "firefox"}));
  EXPECT_EQ(names(model.availableBrowsers()), (std::vector<std::string>{"chromium", "firefox"}));
}

}  // namespace
}  // namespace corvane
