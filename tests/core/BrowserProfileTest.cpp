/*
 * Follows a browser entry's configured profile from its name to the command line. The fake
 * workspace supplies the profiles that exist, selectProfile turns the configured one into options
 * or a problem text, and opening the browser puts those options before the entry's own arguments.
 * A profile that cannot be chosen is reported and the browser starts regardless. The fake also
 * counts profile lookups and records launches, which lets the tests check what was read as well as
 * what was started.
 */
#include "routing/BrowserProfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/Config.h"
#include "routing/BrowserOpen.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::SharedLogCapture;
using Words = std::vector<std::string>;

// In the last two profiles the shown name and the directory differ, so a test can tell which of
// them was matched: "Work" lives in "Profile 1", and "Profile 2" lives in "Profile 3".
BrowserProfiles chromiumProfiles() {
  return {BrowserFamily::chromium,
          "/home/u/.config/chromium",
          {{"Personal", "Default", true},
           {"Work", "Profile 1", false},
           {"Profile 2", "Profile 3", false}}};
}

BrowserProfiles firefoxProfiles() {
  return {BrowserFamily::firefox,
          "/home/u/.mozilla/firefox",
          {{"default-esr", "default-esr", true}, {"Work Mail", "Work Mail", false}}};
}

Browser entry(std::string name, std::optional<std::string> profile,
              std::optional<Words> arguments = std::nullopt) {
  Browser browser;
  browser.name = std::move(name);
  browser.profile = std::move(profile);
  browser.arguments = std::move(arguments);
  return browser;
}

// What each configured profile turns into, and how an unknown one is told.
TEST(BrowserProfileTest, SelectsTheBrowsersOwnOption) {
  // A case has either options or a problem. Chromium takes one word that carries the directory, so
  // "Work" becomes --profile-directory=Profile 1. Firefox takes two words, -P and the name, and a
  // name with a space stays a single word.
  const struct {
    const char* name;
    Browser browser;
    Words options;
    std::optional<std::string> problem;
  } cases[] = {
      {"chromium by shown name", entry("chromium", "Work"), {"--profile-directory=Profile 1"}, {}},
      {"chromium by directory",
       entry("chromium", "Profile 1"),
       {"--profile-directory=Profile 1"},
       {}},
      // A shown name wins over another profile's directory of the same text.
      {"shown name first", entry("chromium", "Profile 2"), {"--profile-directory=Profile 3"}, {}},
      {"firefox", entry("firefox-esr", "Work Mail"), {"-P", "Work Mail"}, {}},
      {"firefox has no directory form",
       entry("firefox-esr", "unknown"),
       {},
       "no profile \"unknown\" of firefox-esr in /home/u/.mozilla/firefox (it has "
       "\"default-esr\", \"Work Mail\"); it starts without one"},
      {"unknown chromium profile",
       entry("chromium", "Home"),
       {},
       "no profile \"Home\" of chromium in /home/u/.config/chromium (it has \"Personal\", "
       "\"Work\", \"Profile 2\"); it starts without one"},
      {"unknown family",
       entry("org.gnome.Epiphany", "Work"),
       {},
       "the profile \"Work\" of org.gnome.Epiphany cannot be chosen: Corvane does not know how "
       "this browser selects a profile; it starts without one"},
      {"known family, no profiles yet",
       entry("vivaldi-stable", "Work"),
       {},
       "no profile \"Work\" of vivaldi-stable in /home/u/.config/vivaldi (it has none); it "
       "starts without one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new workspace per case keeps profileQueries a count for that case alone.
    FakeWorkspace workspace;
    workspace.profiles["chromium"] = chromiumProfiles();
    workspace.profiles["firefox-esr"] = firefoxProfiles();
    // A known family with an empty list gives the "it has none" text. Epiphany is not registered
    // here at all and gets the text about an unknown way of selecting a profile.
    workspace.profiles["vivaldi-stable"] = {BrowserFamily::chromium, "/home/u/.config/vivaldi", {}};
    const ProfileSelection selection = selectProfile(c.browser, workspace);
    EXPECT_EQ(selection.options, c.options);
    EXPECT_EQ(selection.problem, c.problem);
    // The profiles are looked up once, also when the lookup ends in a problem.
    EXPECT_EQ(workspace.profileQueries, 1);
  }
}

TEST(BrowserProfileTest, EntryWithoutProfileReadsNothing) {
  FakeWorkspace workspace;
  workspace.install("chromium");
  workspace.profiles["chromium"] = chromiumProfiles();
  const ProfileSelection selection = selectProfile(entry("chromium", std::nullopt), workspace);
  EXPECT_TRUE(selection.options.empty());
  EXPECT_EQ(selection.problem, std::nullopt);
  const auto launch = openInBrowser(entry("chromium", std::nullopt, Words{"--incognito"}),
                                    "https://example.org/", workspace, workspace);
  EXPECT_EQ(launch.error, std::nullopt);
  // Covers both calls above: neither selecting nor launching may look up profiles for an entry
  // that names none.
  EXPECT_EQ(workspace.profileQueries, 0);
  ASSERT_EQ(workspace.launches.size(), 1u);
  EXPECT_EQ(workspace.launches[0].arguments, Words{"--incognito"});
}

// The profile option, then `arguments`, then the link; an unknown profile is a warning and the
// browser still starts, with its arguments.
TEST(BrowserProfileTest, LaunchPutsTheProfileOptionFirst) {
  const struct {
    const char* name;
    Browser browser;
    Words arguments;
    std::vector<std::string> warnings;
  } cases[] = {
      {"chromium",
       entry("chromium", "Work", Words{"--new-window"}),
       {"--profile-directory=Profile 1", "--new-window"},
       {}},
      {"firefox",
       entry("firefox-esr", "Work Mail", Words{"-new-tab"}),
       {"-P", "Work Mail", "-new-tab"},
       {}},
      {"unknown profile",
       entry("chromium", "Home", Words{"--new-window"}),
       {"--new-window"},
       {"no profile \"Home\" of chromium in /home/u/.config/chromium (it has \"Personal\", "
        "\"Work\", \"Profile 2\"); it starts without one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkspace workspace;
    // The profiles registered below do not make a browser installed; that is set separately.
    workspace.install(c.browser.name);
    workspace.profiles["chromium"] = chromiumProfiles();
    workspace.profiles["firefox-esr"] = firefoxProfiles();
    SharedLogCapture log;
    // Here a problem reaches the user through the log at WARNING, whereas the dry run below hands
    // the same texts back in its result.
    c.browser.open("https://example.org/a", true, workspace, workspace);
    EXPECT_EQ(log.messages("WARNING"), c.warnings);
    ASSERT_EQ(workspace.launches.size(), 1u);
    // The profile option comes first and the link is kept apart from the arguments, so "Work" with
    // --new-window gives two words here and the link under links.
    EXPECT_EQ(workspace.launches[0].arguments, c.arguments);
    EXPECT_EQ(workspace.launches[0].links, Words{"https://example.org/a"});
    EXPECT_EQ(workspace.terminations, 1);
    // explain's dry run tells the same.
    const LaunchResult dryRun =
        openInBrowser(c.browser, "https://example.org/a", workspace, workspace, LaunchMode::dryRun);
    EXPECT_EQ(dryRun.warnings, c.warnings);
    // Dry runs are recorded in a list of their own, which is why the launch count was checked
    // separately above.
    ASSERT_EQ(workspace.dryRuns.size(), 1u);
    EXPECT_EQ(workspace.dryRuns[0].arguments, c.arguments);
  }
}

// The key is what a pin is compared with, so an entry without a profile must keep its bare name. A
// slash inside a profile is not escaped: "a/b" gives "chromium/a/b".
TEST(BrowserProfileTest, EntryKeyKeepsThePlainNameWithoutProfile) {
  EXPECT_EQ(entry("chromium", std::nullopt).entryKey(), "chromium");
  EXPECT_EQ(entry("chromium", "Work").entryKey(), "chromium/Work");
  EXPECT_EQ(entry("chromium", "a/b").entryKey(), "chromium/a/b");
  EXPECT_EQ(entry("chromium", "Work").displayName(), "chromium (Work)");
  EXPECT_EQ(entry("chromium", std::nullopt).displayName(), "chromium");
}

}  // namespace
}  // namespace corvane
