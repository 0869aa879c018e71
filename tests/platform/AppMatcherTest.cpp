/*
 * Checks how a window or a running process is traced back to desktop entries. The plain tests
 * build matchers from entries held in memory and compare the ids found for each window; the
 * RunningProcesses fixture starts real children and looks them up by pid. The lookup of one answer
 * is held against the lookup of all answers, so the order in which entries go into the matcher is
 * part of the result. A child has to be running its program before it is looked up.
 */
#include "platform/linux/AppMatcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <variant>

#include "TempXdg.h"
#include "platform/linux/Launcher.h"

namespace corvane::xdg {
namespace {

using testing::TempXdg;
using testing::writeFile;

DesktopEntry entry(std::string id, std::map<std::string, std::string, std::less<>> keys) {
  DesktopEntry e;
  e.id = std::move(id);
  e.keys = std::move(keys);
  return e;
}

// The entries are chosen to collide. vendor-app claims the class Navigator, which a Firefox window
// carries as its instance; chromium has no StartupWMClass, so only its id can match; the Epiphany
// id can match whole or by its last part.
AppMatcher sampleMatcher() {
  return AppMatcher({
      entry("firefox-esr", {{"Name", "Firefox ESR"},
                            {"Exec", "/usr/lib/firefox-esr/firefox-esr %u"},
                            {"StartupWMClass", "Firefox-esr"},
                            {"Icon", "firefox-esr"}}),
      entry("chromium", {{"Name", "Chromium"}, {"Exec", "/usr/bin/chromium %U"}}),
      entry("org.gnome.Epiphany", {{"Name", "Web"}, {"Exec", "epiphany %U"}}),
      entry("vendor-app",
            {{"Name", "Vendor"}, {"Exec", "vendor"}, {"StartupWMClass", "Navigator"}}),
  });
}

TEST(AppMatcherTest, MatchesWindows) {
  const AppMatcher matcher = sampleMatcher();
  // Each window gives the gtk id, the instance, the class and the pid, in that order. Where two
  // rules could apply, the case shows which is stronger: with instance chromium and class
  // Navigator, the StartupWMClass of vendor-app wins over the entry whose id equals the instance.
  const struct {
    const char* name;
    WindowIdentity window;
    std::optional<std::string> id;
  } cases[] = {
      {"gtk id", {"org.gnome.Epiphany", "x", "y", std::nullopt}, "org.gnome.Epiphany"},
      {"StartupWMClass on class",
       {std::nullopt, "other", "Firefox-esr", std::nullopt},
       "firefox-esr"},
      {"StartupWMClass on instance",
       {std::nullopt, "Navigator", "Unrelated", std::nullopt},
       "vendor-app"},
      {"StartupWMClass is exact",
       {std::nullopt, "navigator", "Unrelated", std::nullopt},
       std::nullopt},
      {"StartupWMClass before id",
       {std::nullopt, "chromium", "Navigator", std::nullopt},
       "vendor-app"},
      {"id ignoring case", {std::nullopt, "chromium", "Chromium", std::nullopt}, "chromium"},
      {"last part of a reverse-DNS id",
       {std::nullopt, "epiphany", "Epiphany", std::nullopt},
       "org.gnome.Epiphany"},
      {"unknown", {std::nullopt, "mystery", "Mystery", std::nullopt}, std::nullopt},
      {"unknown gtk id falls through",
       {"org.other.App", "chromium", "Chromium", std::nullopt},
       "chromium"},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto match = matcher.match(c.window);
    // Reducing the match to an optional id lets a missing match and a wrong one fail in the same
    // comparison.
    EXPECT_EQ(match ? std::optional(match->desktopId) : std::nullopt, c.id);
  }
  // Class and instance point at different entries here: Navigator is the StartupWMClass of
  // vendor-app, Firefox-esr that of firefox-esr. The class has to win.
  const auto firefox = matcher.match({std::nullopt, "Navigator", "Firefox-esr", std::nullopt});
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->name, "Firefox ESR");
  EXPECT_EQ(firefox->icon, "firefox-esr");
}

// Keeps the order of the matches, so comparing the ids also checks their order.
std::vector<std::string> ids(const std::vector<MatchedApp>& matches) {
  std::vector<std::string> result;
  for (const auto& match : matches) result.push_back(match.desktopId);
  return result;
}

TEST(AppMatcherTest, MatchesEveryEntryAWindowMayBelongTo) {
  const AppMatcher matcher({
      entry(
          "firefox-esr",
          {{"Name", "Firefox ESR"}, {"Exec", "firefox-esr %u"}, {"StartupWMClass", "Firefox-esr"}}),
      entry("firefox-work", {{"Name", "Work"},
                             {"Exec", "firefox-wrapper --work %u"},
                             {"StartupWMClass", "Firefox-esr"}}),
      entry("navigator", {{"Name", "Navigator"}, {"Exec", "navigator"}}),
      entry("chromium", {{"Name", "Chromium"}, {"Exec", "chromium %U"}}),
      entry("org.example.Chromium", {{"Name", "Other Chromium"}, {"Exec", "other %U"}}),
      entry("org.example.Browser", {{"Name", "Browser"}, {"Exec", "browser %U"}}),
      entry("org.other.Browser", {{"Name", "Other Browser"}, {"Exec", "browser2 %U"}}),
  });
  // The first rule that finds something ends the search. In the first case the instance Navigator
  // equals the id navigator ignoring case, but the class has already named two entries, so
  // navigator must not be added to them.
  const struct {
    const char* name;
    WindowIdentity window;
    std::vector<std::string> ids;
  } cases[] = {
      {"one StartupWMClass declared by two entries",
       {std::nullopt, "Navigator", "Firefox-esr", std::nullopt},
       {"firefox-esr", "firefox-work"}},
      {"the id ignoring case, not also the weaker last part",
       {std::nullopt, "chromium", "Chromium", std::nullopt},
       {"chromium"}},
      {"the last part of two reverse-DNS ids",
       {std::nullopt, "browser", "Browser", std::nullopt},
       {"org.example.Browser", "org.other.Browser"}},
      {"the instance only when the class names nothing",
       {std::nullopt, "navigator", "Unknown", std::nullopt},
       {"navigator"}},
      {"the gtk id alone once it names an entry",
       {"org.example.Browser", "chromium", "Chromium", std::nullopt},
       {"org.example.Browser"}},
      {"nothing", {std::nullopt, "mystery", "Mystery", std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto matches = matcher.matchAll(c.window);
    EXPECT_EQ(ids(matches), c.ids);
    // The agent's single answer is the first of them.
    const auto first = matcher.match(c.window);
    // front() on an empty vector is undefined, so an empty expectation is turned into nullopt
    // before it is reached.
    EXPECT_EQ(first ? std::optional(first->desktopId) : std::nullopt,
              c.ids.empty() ? std::nullopt : std::optional(c.ids.front()));
  }
}

// A real child process: a copy of sleep named like the browser, and a script run by its
// interpreter, each matched through /proc.
class RunningProcesses : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so no recorded child outlives its test. SIGKILL cannot be
  // caught or ignored, so the end does not depend on what the child runs. The temporary folder
  // still exists at this point, since members are destroyed later.
  void TearDown() override {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      testing::processGone(pid);
    }
  }
  // Returns the child's pid, or -1 with a failure recorded. EXPECT does not leave the function, so
  // the variant is tested again before std::get, which would throw on the other alternative. The
  // -1 must stay out of started_: kill(-1) signals every process the user may signal.
  pid_t start(const std::vector<std::string>& argv) {
    auto launched = launchDetached(argv);
    EXPECT_TRUE(std::holds_alternative<pid_t>(launched));
    if (!std::holds_alternative<pid_t>(launched)) return -1;
    started_.push_back(std::get<pid_t>(launched));
    return started_.back();
  }

  TempXdg xdg_;
  std::vector<pid_t> started_;
};

TEST_F(RunningProcesses, MatchesExecutableAndScriptAgainstExec) {
  const auto binary = xdg_.bin() / "fakebrowser";
  // The copy gives the process an executable path ending in fakebrowser, while sleep keeps it
  // alive for the lookup.
  std::filesystem::copy_file("/bin/sleep", binary);
  const auto script = xdg_.bin() / "scriptbrowser";
  testing::writeRecorder(script, /*linger=*/true);

  // Each entry hides its program in another way. env-wrapped has it behind env and the assignment
  // A=1, script-app names the script only in TryExec, and shell stands first to catch a match on
  // sh alone.
  const AppMatcher matcher({
      entry("shell", {{"Name", "Shell"}, {"Exec", "sh -c true"}}),
      entry("env-wrapped", {{"Name", "Fake"}, {"Exec", "env A=1 fakebrowser %u"}, {"Icon", "fk"}}),
      entry("script-app", {{"Name", "Script"}, {"Exec", "true"}, {"TryExec", script.string()}}),
  });
  const pid_t sleeper = start({binary.string(), "30"});
  const pid_t scripted = start({script.string()});
  // Until the script has left its record, the child may not have got as far as running it, and a
  // lookup through /proc could come too early.
  ASSERT_TRUE(testing::awaitRecord(script));

  const auto first = matcher.matchProcess(sleeper);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->desktopId, "env-wrapped");
  EXPECT_EQ(first->icon, "fk");
  const auto second = matcher.matchProcess(scripted);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->desktopId, "script-app");
  // The window path falls back to the process when no class matches.
  const auto byPid = matcher.match({std::nullopt, "nothing", "Nothing", sleeper});
  ASSERT_TRUE(byPid);
  EXPECT_EQ(byPid->desktopId, "env-wrapped");
  // This test program itself matches no entry; a wrapper name alone never matches.
  EXPECT_FALSE(matcher.matchProcess(::getpid()));
  // Linux has no /proc/0, so 0 leads to no process and no match.
  EXPECT_FALSE(matcher.matchProcess(0));
}

TEST_F(RunningProcesses, MatchesEveryEntryThatStartsTheProgram) {
  const auto binary = xdg_.bin() / "twinbrowser";
  std::filesystem::copy_file("/bin/sleep", binary);
  // twin names the program by its full path, twin-private by its bare name with an argument. Both
  // have to match, in the order given here, with the entry between them left out.
  const AppMatcher matcher({
      entry("twin", {{"Name", "Twin"}, {"Exec", binary.string() + " %u"}}),
      entry("other", {{"Name", "Other"}, {"Exec", "otherbrowser %u"}}),
      entry("twin-private", {{"Name", "Twin Private"}, {"Exec", "twinbrowser --private %u"}}),
  });
  reapChildrenInBackground();  // so that the child's end is seen at once
  const pid_t pid = start({binary.string(), "30"});
  EXPECT_EQ(ids(matcher.matchAllProcess(pid)), (std::vector<std::string>{"twin", "twin-private"}));
  ASSERT_TRUE(matcher.matchProcess(pid));
  EXPECT_EQ(matcher.matchProcess(pid)->desktopId, "twin");
  // A window that names no entry stands for its process, with every entry of it.
  EXPECT_EQ(ids(matcher.matchAll({std::nullopt, "x", "X", pid})),
            (std::vector<std::string>{"twin", "twin-private"}));
  EXPECT_TRUE(matcher.matchAllProcess(::getpid()).empty());
}

}  // namespace
}  // namespace corvane::xdg
