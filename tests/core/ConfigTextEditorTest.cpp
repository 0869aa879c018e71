/*
 * Applies single edits to configuration text through ConfigTextEditor::apply and compares the
 * whole result, so comments, spacing, line ends and array layout around a change are tested along
 * with the change. Most tests are tables of EditCase run by expectEdits, with many texts derived
 * from kDocument through documentWith. Refused edits have a table of their own that checks the
 * reason and part of the message. The last test feeds the result of one edit into the next and
 * compares the decoded text with the Config that applyEdit gives for the same edit.
 */
#include "config/ConfigTextEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "config/ConfigLoader.h"
#include "config/TOMLParser.h"

namespace corvane {
namespace {

using Reason = ConfigEditError::Reason;

/// The edited text, or "<refused>" with the reason's message.
std::string edited(const std::string& text, const ConfigEdit& edit) {
  auto result = ConfigTextEditor::apply(text, edit);
  // A refusal becomes ordinary text, so a case that expected an edit fails with the message in
  // plain view instead of an exception from std::get.
  if (auto* error = std::get_if<ConfigEditError>(&result)) return "<refused> " + error->message();
  return std::get<std::string>(result);
}

// One edit of one document. `expected` is the complete text afterwards, not just the changed part,
// so an unwanted change elsewhere fails the case too.
struct EditCase {
  const char* what;
  std::string text;
  ConfigEdit edit;
  std::string expected;
};

// Runs the cases independently of each other: a mismatch is recorded and the loop goes on. The
// trace names the case, since the failures would otherwise point to the same line.
void expectEdits(const std::vector<EditCase>& cases) {
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(edited(test.text, test.edit), test.expected);
  }
}

// A small document of the usual form: a comment at the top, a setting with a comment at the end
// of its line, two [[browsers]] tables, the first with a comment that names it.
const std::string kDocument =
    "# Corvane\n"
    "logLevel = \"debug\" # how much\n"
    "\n"
    "# Firefox, for work\n"
    "[[browsers]]\n"
    "name = \"firefox\"\n"
    "shortcut = \"f\"\n"
    "\n"
    "[[browsers]]\n"
    "name = \"chromium\"\n"
    "domains = [\"a.example\", \"b.example\"]\n";

/// kDocument with `from` replaced by `to` (which must be there once).
std::string documentWith(const std::string& from, const std::string& to) {
  std::string text = kDocument;
  // find stops at the first match. `shortcut = "f"` occurs once, whereas `[[browsers]]` alone
  // would change the first table whichever was meant.
  const auto at = text.find(from);
  // EXPECT and not ASSERT, because the fatal assertions return without a value and so cannot be
  // used in a function that returns a string.
  EXPECT_NE(at, std::string::npos) << from;
  // replace throws std::out_of_range when given npos. The unchanged text lets the remaining cases
  // run after the recorded failure.
  if (at == std::string::npos) return text;
  return text.replace(at, from.size(), to);
}

// A changed value takes the place of the old value alone, so the key, its quotes and a comment
// after it stay: `"shortcut" = 'f'` becomes `"shortcut" = "w"`. A missing key gets a line after
// the last key of its table. `hidden` for browsers[1] therefore lands at the end of kDocument,
// while `default` for browsers[0] lands before the blank line that closes the first table.
TEST(ConfigTextEditorTest, SetsAValueWhereItStandsOrAddsTheKeyAfterTheTablesLastKey) {
  expectEdits({
      {"a setting: the value changes, the comment after it stays", kDocument,
       SetKey{ConfigKeyPath::setting("logLevel"), std::string("info")},
       documentWith("logLevel = \"debug\"", "logLevel = \"info\"")},
      {"an absent setting goes after the last one, before the tables", kDocument,
       SetKey{ConfigKeyPath::setting("pinningSeconds"), std::int64_t{300}},
       documentWith("# how much\n", "# how much\npinningSeconds = 300\n")},
      {"a key of the second table", kDocument, SetKey{ConfigKeyPath::browser(1, "hidden"), true},
       kDocument + "hidden = true\n"},
      {"a key of the first table, before the blank line that ends it", kDocument,
       SetKey{ConfigKeyPath::browser(0, "default"), true},
       documentWith("shortcut = \"f\"\n", "shortcut = \"f\"\ndefault = true\n")},
      {"an existing key of the first table", kDocument,
       SetKey{ConfigKeyPath::browser(0, "shortcut"), std::string("w")},
       documentWith("shortcut = \"f\"", "shortcut = \"w\"")},
      {"a quoted key keeps its quotes", documentWith("shortcut = \"f\"", "\"shortcut\" = 'f'"),
       SetKey{ConfigKeyPath::browser(0, "shortcut"), std::string("w")},
       documentWith("shortcut = \"f\"", "\"shortcut\" = \"w\"")},
      {"a string is escaped as TOML asks, UTF-8 kept as it is", kDocument,
       SetKey{ConfigKeyPath::browser(0, "profile"), std::string("say \"hi\" \\ \t\x7f Zoë 日本")},
       documentWith(
           "shortcut = \"f\"\n",
           "shortcut = \"f\"\nprofile = \"say \\\"hi\\\" \\\\ \\u0009\\u007F Zoë 日本\"\n")},
      {"an array on one line is written on one line", kDocument,
       SetKey{ConfigKeyPath::browser(1, "domains"), std::vector<std::string>{"c.example"}},
       documentWith("[\"a.example\", \"b.example\"]", "[\"c.example\"]")},
      {"an array with one element on each line keeps that layout, and its trailing comma",
       documentWith("[\"a.example\", \"b.example\"]",
                    "[\n    \"a.example\", # the first\n    \"b.example\",\n]"),
       SetKey{ConfigKeyPath::browser(1, "domains"),
              std::vector<std::string>{"c.example", "d.example"}},
       documentWith("[\"a.example\", \"b.example\"]",
                    "[\n    \"c.example\",\n    \"d.example\",\n]")},
      {"keys indented under their header: the new one too",
       "browsers = []\n[[rules]]\n  domains = [\"x\"]\n  ask = true\n",
       SetKey{ConfigKeyPath::rule(0, "private"), false},
       "browsers = []\n[[rules]]\n  domains = [\"x\"]\n  ask = true\n  private = false\n"},
      {"a key after the last key, not after the comments that follow it at a distance",
       kDocument + "\n# domains = [\"old.example\"]\n",
       SetKey{ConfigKeyPath::browser(1, "shortcut"), std::string("c")},
       kDocument + "shortcut = \"c\"\n\n# domains = [\"old.example\"]\n"},
      {"a root table without keys gets them before the first table",
       "# Corvane\n\n# Firefox\n[[browsers]]\nname = \"firefox\"\n",
       SetKey{ConfigKeyPath::setting("expandShortenURLs"), true},
       "# Corvane\n\nexpandShortenURLs = true\n\n# Firefox\n[[browsers]]\nname = \"firefox\"\n"},
  });
}

// An added line must end as its neighbours do, and a text that ends without a line break must
// still do so after the edit.
TEST(ConfigTextEditorTest, KeepsLineEndsAndAMissingFinalLineBreak) {
  // Adding `hidden` after an unfinished last line means putting the break before the new key and
  // none after it. Removing the unfinished last table works the other way: the blank line before
  // it and the break after `name = "a"` go too, although that break is a plain \n in a text that
  // also has \r\n.
  expectEdits({
      {"CRLF: the new line ends as the others",
       "logLevel = \"debug\"\r\n\r\n[[browsers]]\r\nname = \"firefox\"\r\n",
       SetKey{ConfigKeyPath::browser(0, "shortcut"), std::string("f")},
       "logLevel = \"debug\"\r\n\r\n[[browsers]]\r\nname = \"firefox\"\r\nshortcut = \"f\"\r\n"},
      {"CRLF: an array over several lines",
       "[[browsers]]\r\nname = \"a\"\r\ndomains = [\r\n  \"x\",\r\n]\r\n",
       AppendString{ConfigKeyPath::browser(0, "domains"), "y"},
       "[[browsers]]\r\nname = \"a\"\r\ndomains = [\r\n  \"x\",\r\n  \"y\",\r\n]\r\n"},
      {"no final line break: a key added at the end has none either",
       "[[browsers]]\nname = \"firefox\"", SetKey{ConfigKeyPath::browser(0, "hidden"), true},
       "[[browsers]]\nname = \"firefox\"\nhidden = true"},
      {"no final line break: a value changed at the end", "[[browsers]]\nname = \"firefox\" # mine",
       SetKey{ConfigKeyPath::browser(0, "name"), std::string("chromium")},
       "[[browsers]]\nname = \"chromium\" # mine"},
      {"no final line break, lines ending both ways: the last table removed",
       "[[browsers]]\r\nname = \"a\"\n\n[[rules]]\r\nask = true", RemoveTable{TableArray::rules, 0},
       "[[browsers]]\r\nname = \"a\""},
      {"no final line break: a table added at the end", "[[browsers]]\nname = \"a\"",
       AddTable{TableArray::rules, {{"domains", std::vector<std::string>{"x"}}, {"ask", true}}},
       "[[browsers]]\nname = \"a\"\n\n[[rules]]\ndomains = [\"x\"]\nask = true"},
  });
}

// What goes is the key with its value up to the closing bracket, the comment at the end of the
// line and the line break, so no empty line stays behind.
TEST(ConfigTextEditorTest, RemovesAKeyWithItsLinesAndTheCommentAtTheirEnd) {
  // `# Corvane` stands directly above logLevel and yet stays when that key is removed, unlike a
  // comment directly above a table's header, which goes with its table. Removing a key that is
  // absent succeeds and returns the same text. Removing a required key is refused instead, as the
  // table of refusals shows.
  expectEdits({
      {"a setting with a comment at its end", kDocument,
       RemoveKey{ConfigKeyPath::setting("logLevel")},
       documentWith("logLevel = \"debug\" # how much\n", "")},
      {"an array over several lines, the comments inside it with it",
       documentWith("[\"a.example\", \"b.example\"]",
                    "[\n  \"a.example\", # one\n  # \"c.example\",\n  \"b.example\"\n]"),
       RemoveKey{ConfigKeyPath::browser(1, "domains")},
       documentWith("domains = [\"a.example\", \"b.example\"]\n", "")},
      {"an absent key: nothing changes", kDocument, RemoveKey{ConfigKeyPath::browser(0, "hidden")},
       kDocument},
  });
}

TEST(ConfigTextEditorTest, AppendsToAnArrayInItsOwnLayout) {
  // Swaps the array of the second browser and leaves the rest of kDocument alone. The array comes
  // after its key, so the offset of `domains` found in kDocument also holds in the result. The
  // case with a quoted key relies on that when it replaces the 7 characters of the key.
  const auto withDomains = [](const std::string& array) {
    return documentWith("[\"a.example\", \"b.example\"]", array);
  };
  // Shared by the cases below, whose layouts differ while the edit stays the same. browsers[1] is
  // the table that has `domains` in kDocument.
  const AppendString append{ConfigKeyPath::browser(1, "domains"), "new.example"};
  // The new element copies the separator in use: after `"a.example","b.example"` it follows its
  // comma without a space. A last element without a comma gets one right behind it and before its
  // comment, because after `# two` the comma would be part of the comment. Whether the new element
  // has a trailing comma depends on whether the old last one had it. `[\n]` has no element to copy
  // from and gets two spaces and a trailing comma.
  expectEdits({
      {"on one line", kDocument, append,
       withDomains("[\"a.example\", \"b.example\", \"new.example\"]")},
      {"on one line, separated as the others are", withDomains("[\"a.example\",\"b.example\"]"),
       append, withDomains("[\"a.example\",\"b.example\",\"new.example\"]")},
      {"on one line with a trailing comma", withDomains("[ \"a.example\", ]"), append,
       withDomains("[ \"a.example\", \"new.example\", ]")},
      {"one on each line, without a trailing comma: the last gets one before its comment",
       withDomains("[\n  \"a.example\", # one\n  \"b.example\" # two\n]"), append,
       withDomains("[\n  \"a.example\", # one\n  \"b.example\", # two\n  \"new.example\"\n]")},
      {"one on each line, with a trailing comma",
       withDomains("[\n\t\"a.example\",\n\t\"b.example\",\n]"), append,
       withDomains("[\n\t\"a.example\",\n\t\"b.example\",\n\t\"new.example\",\n]")},
      {"one on each line, a commented-out element after the last stays after the new one",
       withDomains("[\n  \"a.example\",\n  # \"old.example\",\n]"), append,
       withDomains("[\n  \"a.example\",\n  \"new.example\",\n  # \"old.example\",\n]")},
      {"several on a line: on the last line",
       withDomains("[\n  \"a.example\", \"b.example\",\n  \"c.example\"\n]"), append,
       withDomains("[\n  \"a.example\", \"b.example\",\n  \"c.example\", \"new.example\"\n]")},
      {"closing bracket after the last element", withDomains("[\"a.example\",\n  \"b.example\"]"),
       append, withDomains("[\"a.example\",\n  \"b.example\", \"new.example\"]")},
      {"empty", withDomains("[]"), append, withDomains("[\"new.example\"]")},
      {"empty over several lines", withDomains("[\n]"), append,
       withDomains("[\n  \"new.example\",\n]")},
      {"absent: the key is added", kDocument,
       AppendString{ConfigKeyPath::browser(0, "domains"), "new.example"},
       documentWith("shortcut = \"f\"\n", "shortcut = \"f\"\ndomains = [\"new.example\"]\n")},
      {"a quoted key",
       withDomains("[\"a.example\"]").replace(kDocument.find("domains"), 7, "'domains'"), append,
       withDomains("[\"a.example\", \"new.example\"]")
           .replace(kDocument.find("domains"), 7, "'domains'")},
  });
}

// The order of [[browsers]] headers is the order of the entries, so a table put after the last one
// gets the highest index and the others keep theirs.
TEST(ConfigTextEditorTest, AddsATableAfterTheLastOfItsArray) {
  // The keys are written in the order given here, `name` before `shortcut`.
  const AddTable brave{TableArray::browsers,
                       {{"name", std::string("brave")}, {"shortcut", std::string("b")}}};
  // The new table goes right behind the last key of the last browser, with one blank line before
  // it. What followed keeps its own blank line, so comments that stand apart and [[rules]] tables
  // come after the new table. An array without tables has no such place, and its first table
  // follows the last table of the file. The indentation of keys is taken from the last table of
  // the array: two spaces before `name` give two before the new keys, and the header has none.
  expectEdits({
      {"after the last browser", kDocument, brave,
       kDocument + "\n[[browsers]]\nname = \"brave\"\nshortcut = \"b\"\n"},
      {"before the comments that stand apart at the end of the file",
       kDocument + "\n# What each browser may have:\n# hidden = true\n", brave,
       kDocument + "\n[[browsers]]\nname = \"brave\"\nshortcut = \"b\"\n" +
           "\n# What each browser may have:\n# hidden = true\n"},
      {"before the rules that follow the browsers",
       kDocument + "\n[[rules]]\ndomains = [\"x\"]\nask = true\n", brave,
       kDocument + "\n[[browsers]]\nname = \"brave\"\nshortcut = \"b\"\n" +
           "\n[[rules]]\ndomains = [\"x\"]\nask = true\n"},
      {"the first rule at the end of the file", kDocument,
       AddTable{TableArray::rules,
                {{"from", std::vector<std::string>{"Slack"}}, {"browser", std::string("firefox")}}},
       kDocument + "\n[[rules]]\nfrom = [\"Slack\"]\nbrowser = \"firefox\"\n"},
      {"indented as the last table is", "[[browsers]]\n  name = \"a\"\n", brave,
       "[[browsers]]\n  name = \"a\"\n\n[[browsers]]\n  name = \"brave\"\n  shortcut = \"b\"\n"},
  });
}

TEST(ConfigTextEditorTest, RemovesATableWithTheCommentsThatNameIt) {
  // Three browsers, with firefox at index 0, chromium at 1 and brave at 2. Those at 0 and 2 have a
  // comment directly above their header, the middle one has none.
  const std::string three = kDocument + "\n# Brave\n[[browsers]]\nname = \"brave\"\n";
  // A blank line leaves together with the table, so that the neighbours stay one blank line apart.
  // For the first and the middle table it is the line after, for the last one the line before,
  // which returns exactly kDocument. The index counts within its own array: rules[0] is the only
  // rule, although it is the second table of that file.
  expectEdits({
      {"the first, with its comment and the blank line after it", three,
       RemoveTable{TableArray::browsers, 0},
       "# Corvane\nlogLevel = \"debug\" # how much\n\n[[browsers]]\nname = \"chromium\"\n"
       "domains = [\"a.example\", \"b.example\"]\n\n# Brave\n[[browsers]]\nname = \"brave\"\n"},
      {"the middle one", three, RemoveTable{TableArray::browsers, 1},
       documentWith("[[browsers]]\nname = \"chromium\"\ndomains = [\"a.example\", "
                    "\"b.example\"]\n",
                    "# Brave\n[[browsers]]\nname = \"brave\"\n")},
      {"the last, with the blank line before it", three, RemoveTable{TableArray::browsers, 2},
       kDocument},
      {"a rule between browsers",
       "[[browsers]]\nname = \"a\"\n\n[[rules]]\nask = true\n\n[[browsers]]\nname = \"b\"\n",
       RemoveTable{TableArray::rules, 0},
       "[[browsers]]\nname = \"a\"\n\n[[browsers]]\nname = \"b\"\n"},
  });
}

TEST(ConfigTextEditorTest, MovesATableWithItsCommentsWhileTheSpacingStays) {
  // Two blank lines before the last table and no final line break, unlike the single blank line
  // between the first two. The uneven gaps show whether spacing travels with a table or stays in
  // place.
  const std::string three = kDocument + "\n\n# Brave\n[[browsers]]\nname = \"brave\"";
  const std::string firefox =
      "# Firefox, for work\n[[browsers]]\nname = \"firefox\"\n"
      "shortcut = \"f\"\n";
  const std::string chromium =
      "[[browsers]]\nname = \"chromium\"\ndomains = [\"a.example\", \"b.example\"]\n";
  // Ends with a line break although the table at the end of `three` has none: at the top it needs
  // one to be set off from the table that follows.
  const std::string brave = "# Brave\n[[browsers]]\nname = \"brave\"\n";
  const std::string top = "# Corvane\nlogLevel = \"debug\" # how much\n\n";
  // The tables change places and the gaps do not. Moving index 2 to 0 turns firefox, chromium,
  // brave into brave, firefox, chromium, still with one blank line in the first gap and two in the
  // second. chromium now ends the file and gives up its final line break, hence the substr. The
  // second index is the position after the move, so 0 to 1 puts the first table behind the second.
  // A rule between two browsers keeps its place while they swap around it.
  expectEdits({
      {"the first after the second", kDocument, MoveTable{TableArray::browsers, 0, 1},
       top + chromium + "\n" + firefox},
      {"the last to the top, in a file without a final line break", three,
       MoveTable{TableArray::browsers, 2, 0},
       top + brave + "\n" + firefox + "\n\n" + chromium.substr(0, chromium.size() - 1)},
      {"to its own place: nothing changes", kDocument, MoveTable{TableArray::browsers, 1, 1},
       kDocument},
      {"past a rule that stays where it is",
       "[[browsers]]\nname = \"a\"\n\n[[rules]]\nask = true\n\n[[browsers]]\nname = \"b\"\n",
       MoveTable{TableArray::browsers, 1, 0},
       "[[browsers]]\nname = \"b\"\n\n[[rules]]\nask = true\n\n[[browsers]]\nname = \"a\"\n"},
  });
}

TEST(ConfigTextEditorTest, EditsOtherFormsAroundTheTablesWithoutTouchingThem) {
  // An inline array is no obstacle as long as the edit lies outside it. An edit of one of its
  // entries is refused, which the table of refusals covers.
  const std::string inlineBrowsers =
      "logLevel = \"debug\"\nbrowsers = [ { name = \"a\" }, { name = \"b\" } ]\n";
  // [other] lies between the two browsers and belongs to neither, so a move has to leave it in the
  // middle.
  const std::string withOtherTable =
      "[[browsers]]\nname = \"a\"\n\n[other]\nkey = 1\n\n[[browsers]]\nname = \"b\"\n";
  // The lines inside the multi-line string look like a header and a comment but are part of a
  // value. Taken as a header, `[[browsers]]` would split the table and put `hidden` into the
  // string, whereas the key belongs after the closing quotes. A dotted key such as `extra.note`
  // opens no new table, so a key on the next line still belongs to the browser. `[[ "browsers" ]]`
  // is the same header to TOML as `[[browsers]]`.
  expectEdits({
      {"a setting beside an inline array of browsers", inlineBrowsers,
       SetKey{ConfigKeyPath::setting("logLevel"), std::string("info")},
       "logLevel = \"info\"\nbrowsers = [ { name = \"a\" }, { name = \"b\" } ]\n"},
      {"a table Corvane does not read stays between the browsers", withOtherTable,
       MoveTable{TableArray::browsers, 0, 1},
       "[[browsers]]\nname = \"b\"\n\n[other]\nkey = 1\n\n[[browsers]]\nname = \"a\"\n"},
      {"a dotted key Corvane does not read, inside an entry",
       "[[browsers]]\nname = \"a\"\nextra.note = \"x\"\n",
       SetKey{ConfigKeyPath::browser(0, "hidden"), true},
       "[[browsers]]\nname = \"a\"\nextra.note = \"x\"\nhidden = true\n"},
      {"a multi-line string Corvane does not read, with lines that look like headers",
       "[[browsers]]\nname = \"a\"\nnote = \"\"\"\n[[browsers]]\n# not a comment\n\"\"\"\n",
       SetKey{ConfigKeyPath::browser(0, "hidden"), true},
       "[[browsers]]\nname = \"a\"\nnote = \"\"\"\n[[browsers]]\n# not a comment\n\"\"\"\n"
       "hidden = true\n"},
      {"a header written with spaces and quotes", "[[ \"browsers\" ]] # work\nname = \"a\"\n",
       SetKey{ConfigKeyPath::browser(0, "hidden"), true},
       "[[ \"browsers\" ]] # work\nname = \"a\"\nhidden = true\n"},
  });
}

// The newer settings and tables follow the same rules of placement and layout as the settings,
// browsers and rules above.
TEST(ConfigTextEditorTest, EditsTheRedirectSettingsAndTheRewriteTables) {
  // Starts with a line break, which makes the blank line between kDocument and the comment.
  // Removing the rewrite takes that line along, so the expected text is kDocument itself.
  const std::string rewrite =
      "\n# Old mirror links go to the site\n[[rewrites]]\nmatch = \"mirror.example/*\"\n"
      "replace = \"https://example.org/\"\n";
  const std::string withRewrite = kDocument + rewrite;
  expectEdits({
      {"unwrapRedirects goes after the last setting", kDocument,
       SetKey{ConfigKeyPath::setting("unwrapRedirects"), true},
       documentWith("# how much\n", "# how much\nunwrapRedirects = true\n")},
      {"stripListedTrackingParameters changed where it stands",
       "stripListedTrackingParameters = true # the list\n" + kDocument,
       SetKey{ConfigKeyPath::setting("stripListedTrackingParameters"), false},
       "stripListedTrackingParameters = false # the list\n" + kDocument},
      {"the first rewrite, after the last table of the file", kDocument,
       AddTable{
           TableArray::rewrites,
           {{"match", std::string("re:^http://(.*)")}, {"replace", std::string("https://$1")}}},
       kDocument + "\n[[rewrites]]\nmatch = \"re:^http://(.*)\"\nreplace = \"https://$1\"\n"},
      {"a second rewrite after the first", withRewrite,
       AddTable{TableArray::rewrites,
                {{"match", std::string("a.example/*")}, {"replace", std::string("https://b/")}}},
       withRewrite + "\n[[rewrites]]\nmatch = \"a.example/*\"\nreplace = \"https://b/\"\n"},
      {"a rewrite's replacement", withRewrite,
       SetKey{ConfigKeyPath::rewrite(0, "replace"), std::string("https://example.net/")},
       kDocument + "\n# Old mirror links go to the site\n[[rewrites]]\n"
                   "match = \"mirror.example/*\"\nreplace = \"https://example.net/\"\n"},
      {"the only rewrite removed, with the comment that names it and the blank line before",
       withRewrite, RemoveTable{TableArray::rewrites, 0}, kDocument},
      {"a rewrite moved past a browser that stays where it is",
       "[[rewrites]]\nmatch = \"a/*\"\nreplace = \"https://a/\"\n\n[[browsers]]\nname = \"x\"\n\n"
       "[[rewrites]]\nmatch = \"b/*\"\nreplace = \"https://b/\"\n",
       MoveTable{TableArray::rewrites, 0, 1},
       "[[rewrites]]\nmatch = \"b/*\"\nreplace = \"https://b/\"\n\n[[browsers]]\nname = \"x\"\n\n"
       "[[rewrites]]\nmatch = \"a/*\"\nreplace = \"https://a/\"\n"},
  });
}

// An edit that has to fail. The reason must match exactly, the message in one part only, so the
// wording around that part is left open.
struct RefusalCase {
  const char* what;
  std::string text;
  ConfigEdit edit;
  Reason reason;
  /// A part of the message.
  std::string says;
};

// The reason tells what stood in the way. With doesNotParse the text was not a valid configuration
// before the edit, even if the fault lies elsewhere than the edit. With unsupportedForm it is
// valid but written in a form the editor does not rewrite. With invalidEdit the request itself
// breaks a rule, such as an unknown key, a wrong type or an index that does not exist. With
// notAsIntended the edited text failed when it was read back.
TEST(ConfigTextEditorTest, RefusesWithTheReason) {
  const std::string inlineBrowsers = "browsers = [\n  { name = \"a\" },\n  { name = \"b\" },\n]\n";
  // Indexes start at 0: kDocument has two browsers, so browsers[2] does not exist, neither to
  // append to nor as the target of a move. An empty `browsers = []` is refused for a new table as
  // well, since TOML does not let a [[browsers]] header add to it. The case with inline rewrites
  // cuts kDocument at its first blank line and inserts the key there. At the end of the text it
  // would be a key of the last browser and not a setting.
  const std::vector<RefusalCase> cases = {
      {"a syntax error", "[[browsers]]\nname = \"a\"\nshortcut = \n",
       RemoveTable{TableArray::browsers, 0}, Reason::doesNotParse, "(line 3, column"},
      {"a value of the wrong type", "[[browsers]]\nname = \"a\"\nhidden = \"yes\"\n",
       SetKey{ConfigKeyPath::browser(0, "shortcut"), std::string("a")}, Reason::doesNotParse,
       "browsers[0].hidden"},
      {"no browsers at all", "logLevel = \"debug\"\n",
       SetKey{ConfigKeyPath::setting("logLevel"), std::string("info")}, Reason::doesNotParse,
       "\"browsers\" is missing"},
      {"a key of an inline table of browsers", inlineBrowsers,
       AppendString{ConfigKeyPath::browser(1, "domains"), "x"}, Reason::unsupportedForm,
       "`browsers` is written as an inline array (browsers = [...]), which Corvane does not "
       "rewrite; written as [[browsers]] tables, one for each entry, it can. (line 1, column "
       "12)"},
      {"a table added to an inline array", inlineBrowsers,
       AddTable{TableArray::browsers, {{"name", std::string("c")}}}, Reason::unsupportedForm,
       "inline array"},
      {"a table added to an empty inline array", "browsers = []\n",
       AddTable{TableArray::browsers, {{"name", std::string("c")}}}, Reason::unsupportedForm,
       "inline array"},
      {"a table moved that has a table under a header of its own",
       "[[browsers]]\nname = \"a\"\n[browsers.extra]\nnote = 1\n\n[[browsers]]\nname = \"b\"\n",
       MoveTable{TableArray::browsers, 0, 1}, Reason::unsupportedForm,
       "browsers[0] has a table written under a header of its own"},
      {"an unknown key", kDocument, SetKey{ConfigKeyPath::browser(0, "colour"), std::string("red")},
       Reason::invalidEdit, "`colour` is not a key of a [[browsers]] table."},
      {"an unknown setting", kDocument,
       SetKey{ConfigKeyPath::setting("theme"), std::string("dark")}, Reason::invalidEdit,
       "`theme` is not a setting"},
      {"a value of the wrong type", kDocument,
       SetKey{ConfigKeyPath::setting("pinningSeconds"), std::string("300")}, Reason::invalidEdit,
       "`pinningSeconds` takes an integer, not a string."},
      {"a table that is not there", kDocument,
       AppendString{ConfigKeyPath::browser(2, "domains"), "x"}, Reason::invalidEdit,
       "There is no browsers[2]: the configuration has 2 [[browsers]] tables."},
      {"a rule when there are none", kDocument, RemoveTable{TableArray::rules, 0},
       Reason::invalidEdit, "There is no rules[0]"},
      {"a move past the end", kDocument, MoveTable{TableArray::browsers, 0, 2}, Reason::invalidEdit,
       "There is no browsers[2]"},
      {"the last browser removed", "[[browsers]]\nname = \"a\"\n",
       RemoveTable{TableArray::browsers, 0}, Reason::invalidEdit,
       "The last [[browsers]] table cannot be removed"},
      {"the required name removed", kDocument, RemoveKey{ConfigKeyPath::browser(0, "name")},
       Reason::invalidEdit, "required"},
      {"a string appended to a string", kDocument,
       AppendString{ConfigKeyPath::browser(0, "shortcut"), "g"}, Reason::invalidEdit,
       "nothing can be appended"},
      {"a browser without a name", kDocument,
       AddTable{TableArray::browsers, {{"shortcut", std::string("x")}}}, Reason::invalidEdit,
       "needs a `name`"},
      {"a key given twice", kDocument,
       AddTable{TableArray::browsers, {{"name", std::string("x")}, {"name", std::string("y")}}},
       Reason::invalidEdit, "given twice"},
      {"the array of tables set as a whole", kDocument,
       SetKey{ConfigKeyPath::setting("browsers"), std::vector<std::string>{}}, Reason::invalidEdit,
       "array of tables"},
      {"a rewrite without its replacement", kDocument,
       AddTable{TableArray::rewrites, {{"match", std::string("a/*")}}}, Reason::invalidEdit,
       "A new [[rewrites]] table needs a `match` and a `replace`."},
      {"a key a rewrite does not have", kDocument + "[[rewrites]]\nmatch = \"a/*\"\n",
       SetKey{ConfigKeyPath::rewrite(0, "browser"), std::string("x")}, Reason::invalidEdit,
       "`browser` is not a key of a [[rewrites]] table."},
      {"a rewrite's pattern removed", kDocument + "[[rewrites]]\nmatch = \"a/*\"\n",
       RemoveKey{ConfigKeyPath::rewrite(0, "match")}, Reason::invalidEdit,
       "`rewrites[0].match` is required in every [[rewrites]] table"},
      {"a rewrite that is not there", kDocument, RemoveTable{TableArray::rewrites, 0},
       Reason::invalidEdit,
       "There is no rewrites[0]: the configuration has 0 [[rewrites]] tables."},
      {"the rewrites set as a whole", kDocument,
       SetKey{ConfigKeyPath::setting("rewrites"), std::vector<std::string>{}}, Reason::invalidEdit,
       "`rewrites` is an array of tables"},
      {"rewrites as an inline array",
       kDocument.substr(0, kDocument.find("\n\n")) + "\nrewrites = [{ match = \"a/*\" }]\n" +
           kDocument.substr(kDocument.find("\n\n")),
       SetKey{ConfigKeyPath::rewrite(0, "replace"), std::string("https://b/")},
       Reason::unsupportedForm, "`rewrites` is written as an inline array"},
      {"a boolean setting given a string", kDocument,
       SetKey{ConfigKeyPath::setting("unwrapRedirects"), std::string("yes")}, Reason::invalidEdit,
       "`unwrapRedirects` takes a bool, not a string."},
      // The text would hold a byte that is not UTF-8, which no reader accepts: the read-back
      // catches what the edit itself does not check.
      {"a string that is not UTF-8", kDocument,
       SetKey{ConfigKeyPath::browser(0, "profile"), std::string("Work\xff")}, Reason::notAsIntended,
       "would not parse: The file is not valid UTF-8: the byte 0xFF"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto result = ConfigTextEditor::apply(test.text, test.edit);
    // The streamed std::get runs when the assertion fails, which is when the variant does hold the
    // text. The ASSERT also keeps the std::get below from throwing.
    ASSERT_TRUE(std::holds_alternative<ConfigEditError>(result)) << std::get<std::string>(result);
    const auto& error = std::get<ConfigEditError>(result);
    EXPECT_EQ(error.reason, test.reason) << error.message();
    EXPECT_NE(error.message().find(test.says), std::string::npos) << error.message();
  }
}

TEST(ConfigTextEditorTest, TheEditedTextDecodesToTheIntendedConfiguration) {
  // The first configuration as Corvane writes it, edited by each kind of edit in turn: what
  // the text decodes to after each is the configuration edited alike.
  const std::string first = ConfigLoader::configForInstalledBrowsers(
      {{"firefox-esr", "Firefox ESR"}, {"chromium", "Chromium", "Work"}, {"brave", "Brave"}});
  // The order matters, because an index refers to the result of the edits before it. The browsers
  // start as firefox-esr, chromium, brave. Moving 2 to 0 gives brave, firefox-esr, chromium, and
  // removing index 1 then takes out firefox-esr. chromium, which got its two domains at index 1
  // before the move, is back at index 1 in the end.
  const std::vector<ConfigEdit> edits = {
      AppendString{ConfigKeyPath::browser(1, "domains"), "meet.example"},
      AppendString{ConfigKeyPath::browser(1, "domains"), "docs.example"},
      SetKey{ConfigKeyPath::browser(0, "default"), true},
      AddTable{TableArray::rules, {{"from", std::vector<std::string>{"Slack"}}, {"ask", true}}},
      MoveTable{TableArray::browsers, 2, 0},
      SetKey{ConfigKeyPath::setting("pinningSeconds"), std::int64_t{60}},
      RemoveKey{ConfigKeyPath::setting("expandShortenURLs")},
      RemoveTable{TableArray::browsers, 1},
      SetKey{ConfigKeyPath::setting("unwrapRedirects"), true},
      AddTable{
          TableArray::rewrites,
          {{"match", std::string("re:^https://m\\.(.*)")}, {"replace", std::string("https://$1")}}},
      AddTable{TableArray::rewrites,
               {{"match", std::string("old.example/*")}, {"replace", std::string("https://new/")}}},
      MoveTable{TableArray::rewrites, 1, 0},
      RemoveTable{TableArray::rewrites, 1},
  };
  std::string text = first;
  // The same configuration in two forms, text and decoded, which take the same edits separately
  // and must agree after each of them.
  Config config = TOMLParser::parseText(first);
  for (const auto& edit : edits) {
    // Shows the text before the edit, which is the input needed to repeat a failing step.
    SCOPED_TRACE(text);
    auto result = ConfigTextEditor::apply(text, edit);
    // Fatal, because the edits that follow count on the tables this one should have left.
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << std::get<ConfigEditError>(result).message();
    text = std::get<std::string>(result);
    // applyEdit works on the decoded configuration and does not touch the text, which makes it an
    // independent measure for the editor. std::get throws if it refuses the edit.
    config = std::get<Config>(applyEdit(config, edit));
    EXPECT_EQ(TOMLParser::parseText(text), config);
  }
  // The explanations at the top and the end of the file came through every edit.
  EXPECT_TRUE(text.starts_with(first.substr(0, first.find("useOnlyRunningBrowsers"))));
  // The new [[rules]] and [[rewrites]] tables thus went in before the closing comments and not at
  // the very end of the text.
  EXPECT_TRUE(text.ends_with(first.substr(first.find("\n# What each browser may have"))));
  ASSERT_EQ(config.browsers.size(), 2u);
  EXPECT_EQ(config.browsers[0].name, "brave");
  // The profile identifies chromium, the one browser that was given "Work", and shows that its
  // keys moved with it.
  EXPECT_EQ(config.browsers[1].profile, "Work");
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as one
  // between macro arguments.
  EXPECT_EQ(config.browsers[1].domains, (std::vector<std::string>{"meet.example", "docs.example"}));
  ASSERT_EQ(config.rules.size(), 1u);
  EXPECT_EQ(config.pinningSeconds, 60);
  // A removed setting is absent after decoding, which differs from a setting written as false.
  EXPECT_EQ(config.expandShortenURLs, std::nullopt);
  EXPECT_EQ(config.unwrapRedirects, true);
  // Two rewrites were added, the second was moved to the front and index 1 was removed, which
  // leaves the one for old.example.
  ASSERT_EQ(config.rewrites.size(), 1u);
  EXPECT_EQ(config.rewrites[0].match, "old.example/*");
}

}  // namespace
}  // namespace corvane
