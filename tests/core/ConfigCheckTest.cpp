/*
 * Runs the configuration check on TOML files and compares the problems it reports, word for word
 * in most tests. A file, either stored test data or one written by the test, goes with a fake
 * workspace through checkConfigFile, and `check` turns the diagnostics into the text that
 * formatDiagnostic prints. The workspace decides which browsers and applications count as
 * installed, so it has to be filled before the check runs, and the same file can give different
 * results with another workspace. Some tests read the fields of a diagnostic instead of its text,
 * and the last one maps line numbers of a text to tables and keys without any file or workspace.
 */
#include "config/ConfigCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/ConfigLoader.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The macro has to come from the build and name the test data directory; the stored files are
// found relative to it, not to the working directory.
const fs::path kData = fs::path(CORVANE_TEST_DATA_DIR) / "config";

// Keeps the order and the number of the diagnostics, so comparing the result with a list also
// catches a missing, extra or misplaced one. An empty result means that the check found nothing to
// report. The lines start with the path as it was passed in, which is why the tests build their
// expectation from the same `file`.
std::vector<std::string> check(const fs::path& file, const Applications& workspace) {
  std::vector<std::string> lines;
  for (const auto& diagnostic : checkConfigFile(file, workspace)) {
    lines.push_back(formatDiagnostic(diagnostic));
  }
  return lines;
}

// One stored file and its full report. The expected text leaves out "FILE:" because the path
// depends on the machine. A problem without a position therefore starts with a space: " error: the
// required key `browsers` is missing" becomes "FILE: error: ...", while "3:21: error: ..." becomes
// "FILE:3:21: error: ...".
struct CheckCase {
  const char* file;  // under tests/data/config
  /// Each line after "FILE:", in the order the check reports them.
  std::vector<std::string> expected;
};

// Every problem of a file is reported at once, errors and warnings alike, in file order, at the
// position of the value (or the key, or the table) it concerns.
const CheckCase kCheckCases[] = {
    {"full.toml", {}},
    {"syntax-error-line3.toml",
     {"3:21: error: Error while parsing value: could not determine value type"}},
    {"invalid-utf8.toml",
     {"1:6: error: The file is not valid UTF-8: the byte 0xE9 is not part of a UTF-8 character "
      "(save the file as UTF-8)."}},
    {"check/no-browsers.toml", {" error: the required key `browsers` is missing"}},
    {"check/not-a-table.toml",
     {"2:35: error: expected a table for a browser, but found a string instead"}},
    {"check/types.toml",
     {
         "1:27: error: expected a bool for the key `stripTrackingAttributes`, but found a string "
         "instead",
         "2:18: error: expected an integer for the key `pinningSeconds`, but found a "
         "floating-point number instead",
         "5:11: error: expected an array of strings for the key `browsers[0].domains`, but found "
         "a string instead",
         "6:1: error: the required key `browsers[1].name` is missing",
         "7:12: error: expected a string for the key `browsers[1].shortcut`, but found a integer "
         "instead",
         "8:23: error: expected a string for `browsers[1].arguments[1]`, but found a integer "
         "instead",
     }},
    {"check/warnings.toml",
     {
         "1:1: warning: unknown key `stripTrackingAtributes`, ignored; did you mean "
         "`stripTrackingAttributes`?",
         "2:12: warning: unknown log level `verbose`, debug is used instead",
         "6:1: warning: unknown key `Default` in a browser, ignored; did you mean `default`?",
         "7:12: warning: the domain rule `https://example.com` can never match: the rule is "
         "compared with the host alone, so a scheme never matches",
         "7:35: warning: the domain rule `example.com/path` can never match: the rule is compared "
         "with the host alone, so a path never matches",
         "7:55: warning: the domain rule `my host` can never match: a host never contains spaces",
         "9:8: warning: no usable desktop entry `gone.desktop` is installed: links for this "
         "browser go to the next rule or the picker",
         "10:12: warning: the upper-case shortcut `F` is reached only with Shift, which also pins "
         "the browser; did you mean `f`?",
         "10:12: warning: the shortcut `F` is already taken by `firefox` (line 5): the picker "
         "always picks that one once both are installed",
         "13:12: warning: the shortcut `ch` is not one character: the picker takes a single key, "
         "so it never picks `chromium`",
         "14:17: warning: an empty application rule names no application",
         "14:21: warning: no installed application is named `slack`; the desktop entry `slack` "
         "is recorded by its name: did you mean `Slack`?",
         "14:30: warning: no installed application is named `Teams` (an application without a "
         "desktop entry is recorded by its window class)",
         "17:12: warning: the shortcut `f` is already taken by `firefox` (line 5): the picker "
         "always picks that one",
         "18:2: warning: unknown key `extra`, ignored",
     }},
    // A shortcut taken twice is reported whether or not either browser is installed today,
    // and when an entry has errors.
    {"check/duplicate-shortcuts.toml",
     {
         "2:8: warning: no usable desktop entry `gone.desktop` is installed: links for this "
         "browser go to the next rule or the picker",
         "6:12: warning: the upper-case shortcut `G` is reached only with Shift, which also pins "
         "the browser; did you mean `g`?",
         "6:12: warning: the shortcut `G` is already taken by `gone` (line 3): the picker always "
         "picks that one once both are installed",
         "8:8: warning: no usable desktop entry `also-gone.desktop` is installed: links for this "
         "browser go to the next rule or the picker",
         "12:12: warning: the shortcut `f` is already taken by `also-gone` (line 9): the picker "
         "always picks that one once both are installed",
         "13:11: error: expected an array of strings for the key `browsers[3].domains`, but "
         "found a string instead",
         "14:1: error: the required key `browsers[4].name` is missing",
         "15:12: warning: the shortcut `g` is already taken by `gone` (line 3): the picker always "
         "picks that one once both are installed",
     }},
    // A pattern that is none is an error: at run time it is left out, and the link goes on to
    // the next rule.
    {"check/patterns.toml",
     {
         "3:30: error: the link pattern `https://example.com/*` is not one: a pattern names the "
         "host and path without the scheme (\"example.com/path/*\")",
         "3:55: error: the link pattern `re:(unclosed` is not one: the regular expression does "
         "not compile: missing closing parenthesis at offset 9",
     }},
    // `[[rules]]`: each needs a condition and an outcome, and names an entry that exists.
    {"check/rules.toml",
     {
         "3:11: warning: the profile \"Work\" of chromium cannot be chosen: Corvane does not "
         "know how this browser selects a profile; it starts without one",
         "12:1: error: `rules[1]` has no condition: give `from`, `urls`, `domains` or `workspaces`",
         "15:1: error: `rules[2]` says neither which `browser` opens the link nor `ask = true`",
         "20:11: error: the rule's browser `vivaldi` is no entry's `name` in `browsers`",
         "24:11: warning: `rules[4]` asks, so its `browser` is never used",
         "31:11: error: no entry `chromium` has the profile `Home`",
         "32:1: warning: unknown key `colour` in a rule, ignored",
     }},
    // `[[rewrites]]`: a pattern, and a `replace` that can be a link.
    {"check/rewrites.toml",
     {
         "2:33: error: expected a bool for the key `stripListedTrackingParameters`, but found a "
         "string instead",
         "12:9: error: the link pattern `https://example.com/*` is not one: a pattern names the "
         "host and path without the scheme (\"example.com/path/*\")",
         "17:11: error: `rewrites[2]` cannot work: its result \"example.org\" is not a link",
         "21:11: error: `rewrites[3]` cannot work: its `replace` takes $2, but the expression "
         "has 1 group",
         "23:1: error: `rewrites[4]` has no `match`: a rewrite needs the links it takes and what "
         "they become",
         "27:9: error: the link pattern `re:[z-a]` is not one: the regular expression does not "
         "compile: range out of order in character class at offset 3",
         "29:1: warning: unknown key `with` in a rewrite, ignored",
     }},
    {"check/clean-but-level.toml",
     {"1:12: warning: unknown log level `eror`, debug is used instead; did you mean `error`?"}},
};

// One workspace serves the whole table, so a browser or application added here can change the
// report of several files. `gone.desktop` has to stay uninstalled and `Teams` unknown, since the
// table expects warnings about both. The wording depends on it too: in warnings.toml the clash at
// 10:12, just below the missing `gone.desktop`, ends in "once both are installed", and the one at
// 17:12 does not.
TEST(ConfigCheckTest, ReportsEveryProblemWithItsPosition) {
  // The three browsers are those that the stored files may name without a "no usable desktop
  // entry" warning; full.toml, for one, is expected to give no diagnostics with this set.
  testing::FakeWorkspace workspace;
  workspace.install("firefox");
  workspace.install("firefox-esr");
  workspace.install("chromium");
  // Application rules compare with the name a focus record carries: the entry's Name.
  workspace.applications = {
      {"chat", "Chat"}, {"slack", "Slack"}, {"org.mozilla.Thunderbird", "Thunderbird"}};
  for (const auto& item : kCheckCases) {
    // Names the file in a failure message, as the comparison below stands on the same source line
    // for the whole table.
    SCOPED_TRACE(item.file);
    const fs::path file = kData / item.file;
    std::vector<std::string> expected;
    // The colon is added here and not in the table, so an expected line must begin right after it,
    // with the line number or with a space.
    for (const auto& line : item.expected) {
      expected.push_back(file.string() + ":" + line);
    }
    // A mismatch does not end the loop, so one run shows every file whose report has changed.
    EXPECT_EQ(check(file, workspace), expected);
  }
}

// `apps` names an application by the Name of its desktop entry, as the agent records it; a
// rule that gives the desktop id (with or without ".desktop") or the Name in another case is
// told the Name to write.
TEST(ConfigCheckTest, AnApplicationRuleIsToldTheNameToWrite) {
  testing::FakeWorkspace workspace;
  workspace.install("firefox");
  // The first string of a pair is the desktop id and the second the Name. They differ by more than
  // case for Thunderbird, which lets the cases below tell a match on the id from a match on the
  // Name.
  workspace.applications = {{"slack", "Slack"}, {"org.mozilla.Thunderbird", "Thunderbird"}};
  struct Case {
    const char* rule;
    const char* warning;  // "" when the rule is fine
  };
  // The rows go from an exact match to no match. `org.mozilla.Thunderbird.desktop` is looked up
  // without its suffix, so the message quotes the rule as written but the entry as
  // `org.mozilla.Thunderbird`. `thunderbird` differs from the Name only in case and is told so.
  // `Teams` resembles nothing installed, so its message explains window classes and suggests no
  // name.
  const Case cases[] = {
      {"Slack", ""},
      {"Thunderbird", ""},
      {"org.mozilla.Thunderbird",
       "no installed application is named `org.mozilla.Thunderbird`; the desktop entry "
       "`org.mozilla.Thunderbird` is recorded by its name: did you mean `Thunderbird`?"},
      {"org.mozilla.Thunderbird.desktop",
       "no installed application is named `org.mozilla.Thunderbird.desktop`; the desktop entry "
       "`org.mozilla.Thunderbird` is recorded by its name: did you mean `Thunderbird`?"},
      {"thunderbird",
       "no installed application is named `thunderbird`; names are compared exactly: did you "
       "mean `Thunderbird`?"},
      {"Teams",
       "no installed application is named `Teams` (an application without a desktop entry is "
       "recorded by its window class)"},
  };
  const fs::path file = fs::temp_directory_path() / "corvane-check-apps.toml";
  for (const Case& item : cases) {
    SCOPED_TRACE(item.rule);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the check opens the file. Opening it also discards the text of the previous case. The rule
    // lands on the third line, after `[[browsers]]` and `name`, and the line assertion below
    // depends on that; `firefox` is installed, so the browser itself adds no warning.
    std::ofstream(file) << "[[browsers]]\nname = \"firefox\"\napps = [\"" << item.rule << "\"]\n";
    const auto diagnostics = checkConfigFile(file, workspace);
    // A rule that is fine must give no diagnostics at all, and the `continue` keeps such a case
    // from the assertions below, which expect exactly one.
    if (*item.warning == '\0') {
      EXPECT_TRUE(diagnostics.empty()) << (diagnostics.empty() ? "" : diagnostics[0].message);
      continue;
    }
    // Has to be an ASSERT: the next lines read element 0, which an empty result does not have.
    ASSERT_EQ(diagnostics.size(), 1u);
    // Compares the bare message, without the path, position and severity that formatDiagnostic
    // would put before it.
    EXPECT_EQ(diagnostics[0].message, item.warning);
    EXPECT_EQ(diagnostics[0].line, 3u);
  }
  fs::remove(file);
}

// Looks at the severity field itself: types.toml holds only errors, and warnings.toml only
// warnings. A problem of the other kind added to either data file would fail here as well as in
// the table above.
TEST(ConfigCheckTest, SeverityOfEachCase) {
  testing::FakeWorkspace workspace;
  workspace.install("firefox");
  workspace.install("chromium");
  const auto diagnostics = checkConfigFile(kData / "check" / "types.toml", workspace);
  // With an empty result the loop below would run zero times and pass without having compared
  // anything.
  ASSERT_FALSE(diagnostics.empty());
  for (const auto& diagnostic : diagnostics) {
    EXPECT_EQ(diagnostic.severity, ConfigDiagnostic::Severity::error) << diagnostic.message;
  }
  for (const auto& diagnostic : checkConfigFile(kData / "check" / "warnings.toml", workspace)) {
    EXPECT_EQ(diagnostic.severity, ConfigDiagnostic::Severity::warning) << diagnostic.message;
    // Line and column count from 1, and 0 stands for "no position", so these two checks demand
    // that a warning points at a place in the file.
    EXPECT_GT(diagnostic.line, 0) << diagnostic.message;
    EXPECT_GT(diagnostic.column, 0) << diagnostic.message;
  }
}

// Checks one unchanged file against two states of the workspace. With no browser installed, both
// entries of full.toml are reported; once `firefox-esr` is installed, only `chromium` is left. The
// table above covers the third state, in which both are installed and the report is empty.
TEST(ConfigCheckTest, AMissingBrowserIsAWarningOnlyWhileItIsMissing) {
  testing::FakeWorkspace workspace;
  // The applications are present from the start, so that the browsers are the only thing missing.
  // A rule in full.toml for an application not listed here would add a warning and break the count
  // of 2.
  workspace.applications = {{"slack", "Slack"}, {"org.mozilla.Thunderbird", "Thunderbird"}};
  const fs::path file = kData / "full.toml";
  const auto missing = check(file, workspace);
  ASSERT_EQ(missing.size(), 2u);
  // The search text starts with the position, so it pins the line and column as well as the entry,
  // but leaves the rest of the sentence to the tests that compare whole lines.
  EXPECT_NE(missing[0].find(":9:8: warning: no usable desktop entry `firefox-esr.desktop`"),
            std::string::npos)
      << missing[0];
  EXPECT_NE(missing[1].find(":18:8: warning: no usable desktop entry `chromium.desktop`"),
            std::string::npos)
      << missing[1];
  // An entry that the workspace names but that is gone from the disk is not usable either.
  workspace.install("firefox-esr");
  // Being listed as stale has to outweigh being named by the workspace: `chromium` must still be
  // reported.
  workspace.staleEntries.insert("chromium");
  const auto stale = check(file, workspace);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_NE(stale[0].find("`chromium.desktop`"), std::string::npos) << stale[0];
}

// Ties the generator of the first configuration to the check: what configForInstalledBrowsers
// writes must give no errors and no warnings. A new key or a changed default in the generated text
// that the check does not know fails here.
TEST(ConfigCheckTest, TheFirstConfigurationForInstalledBrowsersIsClean) {
  const std::vector<InstalledBrowser> installed = {
      {"firefox-esr", "Firefox ESR"}, {"firefox", "Firefox"}, {"chromium", "Chromium"}};
  testing::FakeWorkspace workspace;
  // The workspace gets the same ids that the generator is given; an id left out would be reported
  // as having no usable desktop entry.
  for (const auto& browser : installed) workspace.install(browser.desktopId);
  const fs::path file = testing::testHome() / "first.toml";
  // Binary mode writes the generated text byte for byte, and the temporary stream is closed before
  // the file is checked.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << ConfigLoader::configForInstalledBrowsers(installed);
  EXPECT_EQ(check(file, workspace), std::vector<std::string>{});
}

TEST(ConfigCheckTest, AnUnreadableFileIsOneErrorWithoutAPosition) {
  testing::FakeWorkspace workspace;
  // The parent directory must not exist either. Opening the file then fails with the system's "No
  // such file or directory", which the expected line quotes.
  const fs::path missing = testing::testHome() / "no-such-directory" / "config.toml";
  EXPECT_EQ(check(missing, workspace),
            std::vector<std::string>{missing.string() +
                                     ": error: cannot read the file: No such file or directory"});
}

// What toml++ 3.3 would assert on or misread is an error at its position, not an abort: a
// table header whose key starts with a dot, a character beyond ASCII outside the quotes.
TEST(ConfigCheckTest, WhatTheTOMLLibraryWouldMisreadIsAnError) {
  testing::FakeWorkspace workspace;
  const struct {
    const char* what;
    std::string document;
    std::string diagnostic;  // after "FILE:"
  } cases[] = {
      {"dotted table header", "[[.browsers]]\nname = \"a\"\n",
       "1:3: error: Error while parsing key: expected bare key starting character or string "
       "delimiter, saw '.'"},
      {"unquoted value", "[[browsers]]\nname = caf\xC3\xA9\n",
       "2:11: error: The character '\xC3\xA9' (U+00E9) stands outside a quoted string or a "
       "comment, where TOML allows only ASCII: a key or a value with such a character must be in "
       "quotes."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    const fs::path file = testing::testHome() / "misread.toml";
    // Binary mode keeps the two bytes of the non-ASCII character as they are, and truncating
    // removes the document of the previous case, which used the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << item.document;
    // The list holds exactly one line, so the problem must not be reported a second time by a
    // later step of the check.
    EXPECT_EQ(check(file, workspace),
              std::vector<std::string>{file.string() + ":" + item.diagnostic});
  }
}

TEST(ConfigCheckTest, FormatsLikeACompiler) {
  ConfigDiagnostic diagnostic{"/home/u/.corvane.toml", 3, 7, ConfigDiagnostic::Severity::warning,
                              "unknown key `x`"};
  EXPECT_EQ(formatDiagnostic(diagnostic), "/home/u/.corvane.toml:3:7: warning: unknown key `x`");
  diagnostic.severity = ConfigDiagnostic::Severity::error;
  // A line of 0 drops the whole position: ":3:7" disappears and the path is followed directly by
  // ": error:". This is the form an unreadable file or a missing `browsers` key gets.
  diagnostic.line = 0;
  diagnostic.column = 0;
  EXPECT_EQ(formatDiagnostic(diagnostic), "/home/u/.corvane.toml: error: unknown key `x`");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A problem is shown beside what it concerns: the table whose lines hold it and the key on its
// line; comments, blank lines and the header count as the table's.
TEST(ConfigCheckTest, PlaceOfLine) {
  // The number after each piece is its line in the text, and the cases below refer to it. A line
  // inserted here shifts every case that follows it.
  const std::string text =
      "# settings\n"                    // 1
      "logLevel = \"loud\"\n"           // 2
      "pinningSeconds = 5\n"            // 3
      "\n"                              // 4
      "[[browsers]]\n"                  // 5
      "name = \"a\"\n"                  // 6
      "shortcut = \"x\"  # note\n"      // 7
      "[[rules]]\n"                     // 8
      "domains = [\"r.test\"]\n"        // 9
      "[[browsers]]\n"                  // 10
      "# between\n"                     // 11
      "name = \"b\"\n"                  // 12
      "[[rewrites]]\n"                  // 13
      "match = \"*://x.test/*\"\n"      // 14
      "replace = \"https://y.test\"\n"  // 15
      "[other]\n"                       // 16
      "key = 1\n";                      // 17
  struct Case {
    int line;
    LinePlace expected;
  };
  const Case cases[] = {
      {1, {std::nullopt, ""}},
      {2, {std::nullopt, "logLevel"}},
      {3, {std::nullopt, "pinningSeconds"}},
      {4, {std::nullopt, ""}},
      {5, {TablePlace{TableArray::browsers, 0}, ""}},
      {6, {TablePlace{TableArray::browsers, 0}, "name"}},
      {7, {TablePlace{TableArray::browsers, 0}, "shortcut"}},
      {9, {TablePlace{TableArray::rules, 0}, "domains"}},
      {11, {TablePlace{TableArray::browsers, 1}, ""}},
      {12, {TablePlace{TableArray::browsers, 1}, "name"}},
      {15, {TablePlace{TableArray::rewrites, 0}, "replace"}},
      // A plain table is no entry of an array, and no setting either.
      {17, {std::nullopt, ""}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE("line " + std::to_string(test.line));
    EXPECT_EQ(placeOfLine(text, test.line), test.expected);
  }
  EXPECT_EQ(placeOfLine("[[browsers]\nname = 1\n", 2), LinePlace{}) << "a text that does not parse";
}

}  // namespace
}  // namespace corvane
