/*
 * Drives a SettingsController against a real TOML file in the test home and judges it by what
 * lands on disk. World writes the starting text, fills the fake workspace and only then builds the
 * controller, which has read the file by the time its constructor returns. A test calls a setter,
 * then compares the raw bytes through readFile, the meaning through decoded, or the rows and
 * signals the window would see. Tables of cases build a new World per case, so one edit cannot
 * influence the next. Refusals are tested as strictly as edits: unchanged bytes, a message and, in
 * several tests, no backup.
 */
#include "ui/SettingsController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "config/ConfigWriter.h"
#include "core/FakeWorkspace.h"
#include "core/TestHome.h"
#include "storage/Storage.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// A file as a user keeps one: comments beside the values, which every edit must leave alone.
constexpr const char* kConfig = R"(# My links
stripTrackingAttributes = false  # I want to see them
pinningSeconds = 30

[[browsers]]
name = "alpha"
shortcut = "a"
domains = ["alpha.test"]  # mine

[[browsers]]
name = "beta"
shortcut = "b"
apps = ["Mail App"]

[[browsers]]
name = "gamma"
)";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, which is why tests about absence ask fs::exists
// instead.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file, creating its directories first. The stream is a temporary, so it is
// flushed and closed at the end of the statement, and a controller that reads straight afterwards
// finds the complete text.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Reads the file with a ConfigWriter of its own, so the result shows what is on disk and not what
// the controller holds in memory. The read yields either a Config or an error. ADD_FAILURE records
// the error without leaving the function, since the fatal ASSERT macros cannot be used where a
// value is returned, and the caller then gets a default Config.
Config decoded(const fs::path& file) {
  ConfigWriter reader(file);
  auto result = reader.read();
  if (auto* error = std::get_if<ConfigEditError>(&result)) {
    ADD_FAILURE() << error->message();
    return {};
  }
  return std::get<Config>(result);
}

// Keeps the order of the entries in the file, which is what the move cases compare.
std::vector<std::string> names(const Config& config) {
  std::vector<std::string> list;
  for (const Browser& browser : config.browsers) list.push_back(browser.name);
  return list;
}

/// A controller on a file of its own in the test home; alpha and beta are installed, gamma not.
struct World {
  // The name picks a directory, so tests with different names do not share a file. The same fake
  // serves as both workspace arguments of the controller. Beta is installed without a display
  // name, and tests rely on its title falling back to "beta".
  explicit World(const std::string& text, const std::string& name)
      : file(testHome() / "settings" / name / ".corvane.toml"),
        storage(testHome() / "settings" / name / "preferences.sqlite3") {
    // Clears what an earlier World of the same name left, including its backup. The table tests
    // reuse one name for all their cases and check the backup, so a leftover would distort the
    // next case.
    fs::remove_all(file.parent_path());
    writeFile(file, text);
    workspace.install("alpha");
    workspace.install("beta");
    workspace.install("mail");
    workspace.displayNames["alpha"] = "Alpha Browser";
    workspace.displayNames["mail"] = "Mail App";
    workspace.applications = {{"mail", "Mail App"}, {"alpha", "Alpha Browser"}};
    // Built last because construction already reads the file and consults the workspace: the text
    // must be written and the installed browsers registered by then.
    controller = std::make_unique<SettingsController>(file, workspace, workspace, storage);
  }

  fs::path file;
  FakeWorkspace workspace;
  Storage storage;
  // Declared after the file, workspace and storage, so it is destroyed before them. The controller
  // keeps using the workspace it was given, as the profile test shows by changing the fake after
  // construction.
  std::unique_ptr<SettingsController> controller;
};

// Each control's change is in the file at once, as the decoded value and with the user's
// comments where they were.
TEST(SettingsControllerTest, EachChangeIsInTheFileAtOnce) {
  // One row per control: change performs the edit through the controller, and holds inspects the
  // Config decoded from disk afterwards. The label reaches the failure output through
  // SCOPED_TRACE.
  struct Case {
    const char* label;
    std::function<void(SettingsController&)> change;
    std::function<bool(const Config&)> holds;
  };
  using C = SettingsController;
  const Case cases[] = {
      {"stripTrackingAttributes", [](C& c) { c.setStripTrackingAttributes(true); },
       [](const Config& k) { return k.stripTrackingAttributes == true; }},
      {"stripListedTrackingParameters", [](C& c) { c.setStripListedTrackingParameters(true); },
       [](const Config& k) { return k.stripListedTrackingParameters == true; }},
      {"unwrapRedirects", [](C& c) { c.setUnwrapRedirects(true); },
       [](const Config& k) { return k.unwrapRedirects == true; }},
      {"expandShortenURLs", [](C& c) { c.setExpandShortenURLs(true); },
       [](const Config& k) { return k.expandShortenURLs == true; }},
      {"useOnlyRunningBrowsers", [](C& c) { c.setUseOnlyRunningBrowsers(true); },
       [](const Config& k) { return k.useOnlyRunningBrowsers == true; }},
      {"pinningSeconds", [](C& c) { c.setPinningSeconds(90); },
       [](const Config& k) { return k.pinningSeconds == 90; }},
      {"logLevel", [](C& c) { c.setLogLevel("warning"); },
       [](const Config& k) { return k.logLevel == "warning"; }},
      {"useLastBrowser", [](C& c) { c.setUseLastBrowser(true); },
       [](const Config& k) { return k.useLastBrowser == true; }},
      {"historyDays", [](C& c) { c.setHistoryDays(0); },
       [](const Config& k) { return k.historyDays == 0; }},
      {"a workspace",
       [](C& c) { EXPECT_TRUE(c.addListItem(1, C::ListKey::Workspaces, "Personal")); },
       [](const Config& k) {
         // Beta has no workspaces key in kConfig, so adding an item also has to create the list.
         return k.browsers[1].workspaces == std::vector<std::string>{"Personal"};
       }},
      {"a shortcut", [](C& c) { EXPECT_TRUE(c.setShortcut(2, "g")); },
       [](const Config& k) { return k.browsers[2].shortcut == "g"; }},
      {"no shortcut", [](C& c) { EXPECT_TRUE(c.setShortcut(0, "")); },
       [](const Config& k) { return !k.browsers[0].shortcut; }},
      {"default", [](C& c) { EXPECT_TRUE(c.setDefault(1, true)); },
       [](const Config& k) { return k.browsers[1].isDefault == true; }},

      {"hidden", [](C& c) { EXPECT_TRUE(c.setHidden(0, true)); },
       [](const Config& k) { return k.browsers[0].hidden == true; }},
      {"private", [](C& c) { EXPECT_TRUE(c.setPrivateWindow(1, true)); },
       [](const Config& k) { return k.browsers[1].privateWindow == true; }},
      {"profile", [](C& c) { EXPECT_TRUE(c.setProfile(0, "Work")); },
       [](const Config& k) { return k.browsers[0].profile == "Work"; }},
      {"a domain added",
       [](C& c) { EXPECT_TRUE(c.addListItem(0, C::ListKey::Domains, " b.test ")); },
       [](const Config& k) {
         // The added text " b.test " arrives with spaces round it and is stored trimmed. New items
         // go to the end, after the "alpha.test" already in the list.
         return k.browsers[0].domains == std::vector<std::string>{"alpha.test", "b.test"};
       }},
      {"a link pattern to an entry without any",
       [](C& c) { EXPECT_TRUE(c.addListItem(2, C::ListKey::Urls, "https://g.test/*")); },
       [](const Config& k) {
         return k.browsers[2].urls == std::vector<std::string>{"https://g.test/*"};
       }},
      {"an argument",
       [](C& c) { EXPECT_TRUE(c.addListItem(0, C::ListKey::Arguments, "--new-window")); },
       [](const Config& k) {
         return k.browsers[0].arguments == std::vector<std::string>{"--new-window"};
       }},
      {"the last application removed takes the key out",
       [](C& c) { EXPECT_TRUE(c.removeListItem(1, C::ListKey::Apps, 0)); },
       [](const Config& k) { return !k.browsers[1].apps; }},
      {"moved down", [](C& c) { EXPECT_TRUE(c.moveBrowser(0, 2)); },
       [](const Config& k) {
         // The second argument is the index where the entry ends up, not the one it is inserted
         // before. Moving 0 to 2 in alpha, beta, gamma gives beta, gamma, alpha.
         return names(k) == std::vector<std::string>{"beta", "gamma", "alpha"};
       }},
      {"moved up", [](C& c) { EXPECT_TRUE(c.moveBrowser(2, 0)); },
       [](const Config& k) {
         // Upwards, 2 to 0 puts gamma first and shifts the other two down by one, leaving their
         // relative order alone.
         return names(k) == std::vector<std::string>{"gamma", "alpha", "beta"};
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    World world(kConfig, "change");
    // Attached after the controller exists, so signals sent while it was being constructed do not
    // count towards the edit.
    QSignalSpy changed(world.controller.get(), &SettingsController::configChanged);
    test.change(*world.controller);
    EXPECT_EQ(world.controller->editError().toStdString(), "");
    EXPECT_TRUE(test.holds(decoded(world.file)));
    // The decoded values cannot reveal a lost comment, so the raw text is searched as well: a
    // comment on its own line, and one after a value, together with the two spaces before it.
    const std::string text = readFile(world.file);
    EXPECT_NE(text.find("# My links\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  # I want to see them\n"), std::string::npos) << text;
    // The backup holds the text from before the edit. Each case makes a single edit, so that text
    // is exactly kConfig.
    EXPECT_EQ(readFile(ConfigWriter::backupPath(world.file)), kConfig);
    EXPECT_GE(changed.count(), 1) << "the window reads the file again";
    EXPECT_FALSE(world.controller->status().isEmpty());
  }
}

// Selection takes the first default it finds: a second would look chosen and never be.
// Beside an organisation's file: what it locks is listed and refused with why, the user's file
// needs no browsers of its own, and the rest is edited as ever.
TEST(SettingsControllerTest, WhatTheOrganisationLocksIsShownAndNotChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "the organisation's file must belong to root";
  const fs::path directory = testHome() / "settings-organisation";
  const fs::path organisation = directory / "corvane" / "corvane.toml";
  writeFile(organisation,
            "locked = [\"stripTrackingAttributes\"]\nstripTrackingAttributes = true\n"
            "[[browsers]]\nname = \"alpha\"\n");
  // Sets the mode to 0644 whatever the umask of the test run: the owner may write, the group and
  // others may only read.
  fs::permissions(organisation, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  // The pointer from getenv may go stale once setenv runs, so the value is copied into a string.
  // Afterwards the pointer is tested for null only, to tell a variable that was unset from one
  // that was set to an empty value.
  const char* before = std::getenv("XDG_CONFIG_DIRS");
  const std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_DIRS", directory.c_str(), 1);
  {
    // World lives in an inner block so that the controller is gone before the environment is put
    // back. The checks inside are EXPECTs, which do not leave the function when they fail, so the
    // restore and the cleanup below are still reached.
    const std::string text = "# mine\nlogLevel = \"info\"\n";
    World world(text, "organisation");
    SettingsController& c = *world.controller;
    // The user's file lists no browsers here. It still counts as usable because the organisation's
    // file supplies alpha.
    EXPECT_FALSE(c.broken()) << c.brokenMessage().toStdString();
    EXPECT_EQ(c.organisationFile().toStdString(), organisation.string());
    EXPECT_EQ(c.lockedKeys(), QStringList{"stripTrackingAttributes"});
    EXPECT_TRUE(c.stripTrackingAttributes()) << "the organisation's value, which holds";
    // The user's file does not set this key, so an edit that got through would show up as an added
    // line. The byte comparison proves that nothing was written.
    c.setStripTrackingAttributes(false);
    EXPECT_EQ(readFile(world.file), text);
    EXPECT_NE(c.editError().toStdString().find("set by your organisation"), std::string::npos)
        << c.editError().toStdString();
    // An unlocked key is still editable after the refusal. The text has no tables, so the new key
    // goes on a line of its own at the end, and the expected file is the old text plus that line.
    c.setUnwrapRedirects(true);
    EXPECT_EQ(readFile(world.file), text + "unwrapRedirects = true\n");
  }
  // An unset variable must be unset again, not set to an empty string, or later tests in the same
  // process would run in a different environment.
  if (before) {
    ::setenv("XDG_CONFIG_DIRS", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_DIRS");
  }
  fs::remove_all(directory);
}

TEST(SettingsControllerTest, OneDefaultAtATime) {
  World world(kConfig, "default");
  ASSERT_TRUE(world.controller->setDefault(0, true));
  // The second call has to do two things in the file: set the key on gamma and take it off alpha.
  // Beta never had the key and must not gain one.
  ASSERT_TRUE(world.controller->setDefault(2, true));
  const Config config = decoded(world.file);
  // has_value separates a missing key from one set to false. Comparing the value alone with true
  // would accept either.
  EXPECT_FALSE(config.browsers[0].isDefault.has_value()) << "taken out, not set to false";
  EXPECT_FALSE(config.browsers[1].isDefault.has_value());
  EXPECT_EQ(config.browsers[2].isDefault, true);
  // The rows must follow too: alpha's row changes as a side effect of an edit addressed to gamma.
  const auto& rows = world.controller->browsers()->rows();
  EXPECT_FALSE(rows[0].browser.isDefault.value_or(false));
  EXPECT_TRUE(rows[2].browser.isDefault.value_or(false));
}

// Another writer (`corvane remember` in a terminal) or an editor saves while the window is open:
// the window's next edit goes into what they saved, and none is lost.
TEST(SettingsControllerTest, AnEditAfterAnotherWritersKeepsBoth) {
  World world(kConfig, "two-writers");
  ConfigWriter other(world.file);
  // apply returns an error or nothing, so a false result means success. The controller has already
  // read the file at this point, and its copy is now out of date.
  ASSERT_FALSE(other.apply(AppendString{ConfigKeyPath::browser(1, "domains"), "other.test"}));
  // Passes although the file changed underneath, because entry 0 is still alpha. The edit is made
  // on the current text, so the new domain of beta survives.
  ASSERT_TRUE(world.controller->setHidden(0, true)) << world.controller->editError().toStdString();
  Config config = decoded(world.file);
  EXPECT_EQ(config.browsers[0].hidden, true);
  EXPECT_EQ(config.browsers[1].domains, std::vector<std::string>{"other.test"});
  EXPECT_EQ(world.controller->browsers()->rows()[1].browser.domains,
            std::vector<std::string>{"other.test"})
      << "the window shows what the other writer added";

  // An editor that moved the entries: an edit addressed to the old place is refused, not made
  // on another entry.
  std::string swapped = readFile(world.file);
  // The search string starts with the table header, so the offset is the start of beta's block and
  // not of its name line. The ASSERT matters because substr throws when given npos as a start.
  const auto beta = swapped.find("[[browsers]]\nname = \"beta\"");
  ASSERT_NE(beta, std::string::npos);
  const auto gamma = swapped.find("[[browsers]]\nname = \"gamma\"");
  // Reassembles the text as the lines before the first table, then beta's block, alpha's block and
  // gamma's block. Nothing but the order of the entries changes.
  swapped = swapped.substr(0, swapped.find("[[browsers]]")) + swapped.substr(beta, gamma - beta) +
            swapped.substr(swapped.find("[[browsers]]"), beta - swapped.find("[[browsers]]")) +
            swapped.substr(gamma);
  writeFile(world.file, swapped);
  // For the controller entry 0 is still alpha, but in the file it is now beta. Writing by index
  // alone would give beta the private window, so the edit is refused and the rows are read afresh.
  EXPECT_FALSE(world.controller->setPrivateWindow(0, true));
  EXPECT_NE(world.controller->editError().toStdString().find("changed since"), std::string::npos)
      << world.controller->editError().toStdString();
  EXPECT_EQ(readFile(world.file), swapped);
  EXPECT_EQ(world.controller->browsers()->rows()[0].browser.name, "beta")
      << "the window shows the file as it is now";
}

// Arguments are a command line: a word may come twice, where a domain may not.
TEST(SettingsControllerTest, AnArgumentMayComeTwice) {
  World world(kConfig, "arguments");
  using Key = SettingsController::ListKey;
  ASSERT_TRUE(world.controller->addListItem(0, Key::Arguments, "--flag"));
  ASSERT_TRUE(world.controller->addListItem(0, Key::Arguments, "--flag"));
  EXPECT_EQ(decoded(world.file).browsers[0].arguments,
            (std::vector<std::string>{"--flag", "--flag"}));
  // Removal goes by index, not by text: of two equal words, the one at index 1 goes and the other
  // stays.
  ASSERT_TRUE(world.controller->removeListItem(0, Key::Arguments, 1));
  EXPECT_EQ(decoded(world.file).browsers[0].arguments, std::vector<std::string>{"--flag"});
}

// What the writer or the controller refuses leaves the file byte for byte and says why.
TEST(SettingsControllerTest, RefusedChangesLeaveTheFileAndSayWhy) {
  // says is a fragment that must occur in editError, so the wording round it may change without
  // breaking the case.
  struct Case {
    const char* label;
    std::function<bool(SettingsController&)> change;
    const char* says;
  };
  using C = SettingsController;
  const Case cases[] = {
      {"a shortcut another browser has", [](C& c) { return c.setShortcut(2, "a"); },
       "a is already the shortcut of Alpha Browser"},
      {"the same key in the other case", [](C& c) { return c.setShortcut(2, "B"); },
       "b is already the shortcut of beta"},
      {"two keys", [](C& c) { return c.setShortcut(2, "gg"); }, "A shortcut is one key"},
      {"an empty domain", [](C& c) { return c.addListItem(0, C::ListKey::Domains, "  "); },
       "An empty text in domains"},
      {"a domain already there",
       [](C& c) { return c.addListItem(0, C::ListKey::Domains, "alpha.test"); },
       "alpha.test is in domains already"},
      {"no such item", [](C& c) { return c.removeListItem(0, C::ListKey::Urls, 0); },
       "no such item"},
      {"no such browser", [](C& c) { return c.setHidden(3, true); }, "There is no browser 3"},
      {"a move past the end", [](C& c) { return c.moveBrowser(0, 3); }, "moves only among"},
      {"negative seconds",
       [](C& c) {
         // This setter is called for its effect, and the lambda supplies the false that the loop
         // expects. Here the proof lies in the message, the signal and the unchanged file.
         c.setPinningSeconds(-1);
         return false;
       },
       "0 or more seconds"},
      {"an unknown level",
       [](C& c) {
         // The same arrangement as for the seconds. A level the setter refuses is accepted with a
         // warning when it is read from a file, as a later test shows.
         c.setLogLevel("loud");
         return false;
       },
       "logLevel"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    World world(kConfig, "refuse");
    QSignalSpy said(world.controller.get(), &SettingsController::editErrorChanged);
    EXPECT_FALSE(test.change(*world.controller));
    EXPECT_NE(world.controller->editError().toStdString().find(test.says), std::string::npos)
        << world.controller->editError().toStdString();
    // A refusal is announced exactly once. The spy was attached after construction, so anything
    // reported by the first read is not included.
    EXPECT_EQ(said.count(), 1);
    EXPECT_EQ(readFile(world.file), kConfig);
    // A backup belongs to a write. World cleared the directory, so one found here could only come
    // from the refused change.
    EXPECT_FALSE(fs::exists(ConfigWriter::backupPath(world.file)));
  }
}

TEST(SettingsControllerTest, AFileThatDoesNotParseIsShownAndNeverWritten) {
  const std::string broken = std::string(kConfig) + "[[browsers]\nname = \"delta\"\n";
  World world(broken, "broken");
  SettingsController& controller = *world.controller;
  EXPECT_TRUE(controller.broken());
  EXPECT_EQ(controller.brokenLine(), 17);
  EXPECT_GT(controller.brokenColumn(), 0);
  EXPECT_NE(controller.brokenMessage().toStdString().find(world.file.string() + ":17:"),
            std::string::npos)
      << controller.brokenMessage().toStdString();
  // No entries are listed from the part before the error, although the three tables there are well
  // formed.
  EXPECT_EQ(controller.browsers()->count(), 0);

  controller.setStripTrackingAttributes(true);
  EXPECT_FALSE(controller.setShortcut(0, "z"));
  EXPECT_FALSE(controller.moveBrowser(0, 1));
  EXPECT_NE(controller.editError().toStdString().find("does not parse"), std::string::npos);
  EXPECT_EQ(readFile(world.file), broken);
  EXPECT_FALSE(fs::exists(ConfigWriter::backupPath(world.file)));

  // Corrected in an editor and read again: the window edits it from then on.
  writeFile(world.file, kConfig);
  // The corrected file is picked up by an explicit reload, which clears the broken state and fills
  // the rows. Edits are accepted again from then on.
  controller.reload();
  EXPECT_FALSE(controller.broken());
  EXPECT_EQ(controller.browsers()->count(), 3);
  EXPECT_TRUE(controller.setShortcut(2, "g"));
  EXPECT_EQ(decoded(world.file).browsers[2].shortcut, "g");
}

// No file at all (removed while the window is open, or never written): nothing to show, and an
// edit writes none, since a file written from nothing would lose whatever the user restores.
TEST(SettingsControllerTest, AMissingFileIsShownAsUnreadableAndNotCreated) {
  World world(kConfig, "missing");
  fs::remove(world.file);
  world.controller->reload();
  EXPECT_TRUE(world.controller->broken());
  EXPECT_EQ(world.controller->brokenLine(), 0);
  EXPECT_NE(world.controller->brokenMessage().toStdString().find("Could not read the file"),
            std::string::npos)
      << world.controller->brokenMessage().toStdString();
  // Both kinds of edit are tried, a top-level value and a list item, since either one could
  // otherwise create the file.
  world.controller->setUnwrapRedirects(true);
  EXPECT_FALSE(world.controller->addListItem(0, SettingsController::ListKey::Domains, "a.test"));
  EXPECT_FALSE(fs::exists(world.file));
}

TEST(SettingsControllerTest, BrowsersAreListedInThePickersOrderWithWhatTheDesktopKnows) {
  World world(kConfig, "list");
  const auto& rows = world.controller->browsers()->rows();
  ASSERT_EQ(rows.size(), 3u);
  // Alpha has a display name in the fake, beta is installed without one, and gamma is not
  // installed. The last two show their configured name as the title.
  struct Expected {
    const char* name;
    const char* title;
    bool installed;
  };
  const Expected expected[] = {
      {"alpha", "Alpha Browser", true}, {"beta", "beta", true}, {"gamma", "gamma", false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].browser.name, expected[i].name);
    EXPECT_EQ(rows[i].title.toStdString(), expected[i].title);
    EXPECT_EQ(rows[i].installed, expected[i].installed);
  }
  // The check's warning about the missing browser is beside it, and only there.
  EXPECT_TRUE(rows[0].warnings.isEmpty());
  EXPECT_TRUE(rows[1].warnings.isEmpty());
  EXPECT_FALSE(rows[2].warnings.isEmpty());
  EXPECT_FALSE(world.controller->warnings().isEmpty());
}

TEST(SettingsControllerTest, ASettingsWarningIsBesideItsSetting) {
  World world("logLevel = \"loud\"\n[[browsers]]\nname = \"alpha\"\nshortcut = \"a\"\n",
              "setting-warning");
  // An unknown level does not make the file unusable: the entry is still listed, and the warning
  // is filed under the key it concerns. The size check below shows that no other setting was given
  // one.
  const QVariantMap warnings = world.controller->settingWarnings();
  ASSERT_TRUE(warnings.contains("logLevel"));
  EXPECT_NE(warnings.value("logLevel").toString().toStdString().find("unknown log level"),
            std::string::npos);
  EXPECT_EQ(warnings.size(), 1);
  EXPECT_TRUE(world.controller->browsers()->rows()[0].warnings.isEmpty());
}

TEST(SettingsControllerTest, RulesAndRewritesAreListedWithTheirWarnings) {
  World world(R"([[browsers]]
name = "alpha"

[[rules]]
domains = ["meet.test"]
browser = "alpha"

[[rules]]
urls = ["x.test/*"]
browser = "nobody"

[[rewrites]]
match = "old.test/*"
replace = "https://new.test/"
)",
              "rules");
  const QVariantList rules = world.controller->rules();
  ASSERT_EQ(rules.size(), 2);
  EXPECT_EQ(rules[0].toMap().value("text").toString().toStdString(),
            "rules[0]: domains meet.test → open in alpha");
  EXPECT_TRUE(rules[0].toMap().value("warnings").toStringList().isEmpty());
  EXPECT_EQ(rules[1].toMap().value("text").toString().toStdString(),
            "rules[1]: links x.test/* → open in nobody");
  // A rule that names an unknown browser is still listed with its text. The warning sits on that
  // rule alone, while rules[0], which names alpha, has none.
  const QStringList ruleWarnings = rules[1].toMap().value("warnings").toStringList();
  ASSERT_EQ(ruleWarnings.size(), 1) << "a rule for an entry that does not exist";
  EXPECT_TRUE(ruleWarnings[0].contains("nobody")) << ruleWarnings[0].toStdString();
  const QVariantList rewrites = world.controller->rewrites();
  ASSERT_EQ(rewrites.size(), 1);
  EXPECT_EQ(rewrites[0].toMap().value("text").toString().toStdString(),
            "rewrites[0]: old.test/* → https://new.test/");
}

// Rules and rewrites are made, moved and removed without opening the file.
TEST(SettingsControllerTest, RulesAndRewritesChangeInTheFile) {
  // change returns the controller's own result and holds checks the file. The starting text has
  // two rules, so an added rule is expected at index 2.
  struct Case {
    const char* label;
    std::function<bool(SettingsController&)> change;
    std::function<bool(const Config&)> holds;
  };
  using C = SettingsController;
  const Case cases[] = {
      {"a domain rule for a browser",
       [](C& c) { return c.addRule(C::RuleCondition::Domains, " docs.test ", 1); },
       [](const Config& k) {
         // The last argument of addRule is the index of a browser, here 1 for beta, and the rule
         // stores its name. The domain is trimmed, and ask is left out rather than written as
         // false.
         return k.rules.size() == 3 &&
                k.rules[2].domains == std::vector<std::string>{"docs.test"} &&
                k.rules[2].browser == "beta" && !k.rules[2].ask;
       }},
      {"a rule that asks", [](C& c) { return c.addRule(C::RuleCondition::From, "Mail App", -1); },
       [](const Config& k) {
         // An index of -1 means that no browser is chosen: the rule gets ask = true and no browser
         // key.
         return k.rules.size() == 3 && k.rules[2].from == std::vector<std::string>{"Mail App"} &&
                k.rules[2].ask == true && !k.rules[2].browser;
       }},
      {"a link pattern rule for an entry with a profile",
       [](C& c) { return c.addRule(C::RuleCondition::Urls, "https://w.test/*", 2); },
       [](const Config& k) {
         // Entry 2 has the profile "Work", so the rule carries both the name and the profile of
         // the entry it was made for.
         return k.rules.size() == 3 && k.rules[2].browser == "gamma" &&
                k.rules[2].profile == "Work";
       }},
      {"a rule removed", [](C& c) { return c.removeRule(0); },
       [](const Config& k) {
         return k.rules.size() == 1 && k.rules[0].urls == std::vector<std::string>{"x.test/*"};
       }},
      {"a rule moved", [](C& c) { return c.moveRule(1, 0); },
       [](const Config& k) {
         // The two rules differ in their condition, urls or domains, so the key each one has is
         // enough to show that they changed places.
         return k.rules.size() == 2 && k.rules[0].urls && k.rules[1].domains;
       }},
      {"a rewrite added", [](C& c) { return c.addRewrite("a.test/*", "https://b.test/"); },
       [](const Config& k) {
         return k.rewrites.size() == 2 && k.rewrites[1].match == "a.test/*" &&
                k.rewrites[1].replace == "https://b.test/";
       }},
      {"a rewrite removed", [](C& c) { return c.removeRewrite(0); },
       [](const Config& k) { return k.rewrites.empty(); }},
  };
  const std::string text = R"([[browsers]]
name = "alpha"

[[browsers]]
name = "beta"

[[browsers]]
name = "gamma"
profile = "Work"

[[rules]]
domains = ["meet.test"]
browser = "alpha"

[[rules]]
urls = ["x.test/*"]
ask = true

[[rewrites]]
match = "old.test/*"
replace = "https://new.test/"
)";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    World world(text, "rule-edits");
    EXPECT_TRUE(test.change(*world.controller)) << world.controller->editError().toStdString();
    EXPECT_TRUE(test.holds(decoded(world.file)));
  }
  // The refusals share one World because none of them may change the file, so a single comparison
  // at the end covers all four. With two rules the valid indexes are 0 and 1, which puts both 5
  // and a move to 2 out of range.
  World world(text, "rule-refusals");
  EXPECT_FALSE(world.controller->addRule(SettingsController::RuleCondition::Domains, " ", 0));
  EXPECT_FALSE(world.controller->removeRule(5));
  EXPECT_FALSE(world.controller->moveRule(0, 2));
  EXPECT_FALSE(world.controller->addRewrite("a.test/*", ""));
  EXPECT_EQ(readFile(world.file), text);
  // A title is the display name if the workspace knows one, otherwise the configured name. An
  // entry with a profile gets it in brackets, which gives "gamma (Work)".
  EXPECT_EQ(world.controller->browserTitles(),
            (QStringList{"Alpha Browser", "beta", "gamma (Work)"}));
}

// A profile is chosen from those the browser's own files list; a browser of no known family
// has none to offer.
TEST(SettingsControllerTest, ProfilesComeFromTheBrowsersOwnFiles) {
  World world(kConfig, "profiles");
  BrowserProfiles alpha;
  alpha.family = BrowserFamily::chromium;
  alpha.profiles = {{"Personal", "Default", true}, {"Work", "Profile 1", false}};
  // Set after the controller was built and still seen by profilesOf, so the list is asked for when
  // needed and not fixed at construction.
  world.workspace.profiles["alpha"] = alpha;
  EXPECT_EQ(world.controller->profilesOf(0), (QStringList{"Personal", "Work"}));
  EXPECT_EQ(world.controller->profilesOf(1), QStringList{});
  // An index past the last browser gives an empty list, the same answer as for beta, which has no
  // profiles in the fake.
  EXPECT_EQ(world.controller->profilesOf(7), QStringList{});
  ASSERT_TRUE(world.controller->setProfile(0, "Work"));
  EXPECT_EQ(decoded(world.file).browsers[0].profile, "Work");
  // An empty text means no profile: the key is taken out of the file, not kept with an empty
  // value.
  ASSERT_TRUE(world.controller->setProfile(0, ""));
  EXPECT_FALSE(decoded(world.file).browsers[0].profile.has_value());
}

// A move is a move for the view, which then keeps its delegates and the focus in them.
TEST(SettingsControllerTest, AMoveMovesTheRowInTheModel) {
  World world(kConfig, "move");
  SettingsBrowserModel* model = world.controller->browsers();
  // The three spies tell apart how the model reports a change. A reset would also end with the
  // right rows, so checking the rows alone could not show that the view was told of a move.
  QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(world.controller->moveBrowser(0, 1));
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(model->rows()[0].browser.name, "beta");
  EXPECT_EQ(model->rows()[1].browser.name, "alpha");

  // Alpha is at row 1 after the move, so this also shows that later edits use the new positions.
  // The change must arrive as one dataChanged, without a reset.
  ASSERT_TRUE(world.controller->setHidden(1, true));
  EXPECT_EQ(changed.count(), 1) << "one row changed in place";
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(model->data(model->index(1), SettingsBrowserModel::hiddenRole).toBool(), true);
}

// "Try a link" is explain's trace on what the file holds now, and follows each edit.
TEST(SettingsControllerTest, TryALink) {
  // outcome is the start of the expected sentence, not all of it, so a case may leave out the
  // reason.
  struct Case {
    const char* link;
    const char* source;
    const char* outcome;
  };
  const Case cases[] = {
      {"https://alpha.test/page", "", "Opens in alpha: domain decides, \"alpha.test\" matches"},
      {"https://www.alpha.test/", "", "Opens in alpha"},
      {"https://elsewhere.test/", "mail",
       "Opens in beta: app decides, \"Mail App\" is the source application"},
      {"https://elsewhere.test/", "", "No rule decides: the picker shows alpha, beta"},
      {"", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.link) + " from " + test.source);
    World world(kConfig, "try");
    // The source is an application id. The workspace maps "mail" to "Mail App", the name listed in
    // beta's apps, and that is how the link without a matching domain still reaches beta.
    world.controller->setTrialSource(test.source);
    world.controller->setTrialLink(test.link);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // outcome begins with the expected text.
    EXPECT_EQ(world.controller->trialOutcome().toStdString().rfind(test.outcome, 0), 0u)
        << world.controller->trialOutcome().toStdString();
    if (*test.source != '\0') {
      EXPECT_NE(world.controller->trialTrace().toStdString().find(
                    "source      mail - Mail App  (chosen in Try a link)"),
                std::string::npos)
          << world.controller->trialTrace().toStdString();
    }
    if (*test.link != '\0') {
      EXPECT_NE(world.controller->trialTrace().toStdString().find(std::string("link        ") +
                                                                  test.link),
                std::string::npos)
          << world.controller->trialTrace().toStdString();
    } else {
      EXPECT_TRUE(world.controller->trialTrace().isEmpty());
    }
  }

  World world(kConfig, "try-after-edit");
  // Created after World, so the capture starts once the controller has been built and whatever it
  // logged on the way is not counted.
  const SharedLogCapture log;
  world.controller->setTrialLink("https://new.test/");
  // A trace at each key typed is no launch: the log does not get its steps.
  EXPECT_EQ(log.messages("DEBUG"), std::vector<std::string>{});
  EXPECT_EQ(world.controller->trialOutcome().toStdString().rfind("No rule decides", 0), 0u);
  QSignalSpy tried(world.controller.get(), &SettingsController::trialChanged);
  // The link is not set again. The controller repeats the trace after its own edit, and the
  // outcome turns from undecided to beta because new.test is now among beta's domains.
  ASSERT_TRUE(world.controller->addListItem(1, SettingsController::ListKey::Domains, "new.test"));
  EXPECT_GE(tried.count(), 1);
  EXPECT_EQ(world.controller->trialOutcome().toStdString().rfind("Opens in beta", 0), 0u)
      << world.controller->trialOutcome().toStdString();
}

}  // namespace
}  // namespace corvane::testing
