/*
 * Checks the TOML configuration decoder from outside, by giving it documents and comparing the
 * resulting Config, or the ConfigError it throws, with an expected value. Short documents go
 * through parseText, while errors that must name a path go through parseFile, with input from the
 * fixture directory or from files written just before the call. Two helpers turn a thrown
 * ConfigError into a string, so that tables of cases can compare whole messages with EXPECT_EQ.
 * The exact wording, line and column of many errors are pinned here, so changing a message in the
 * decoder means changing its row too.
 */
#include "config/TOMLParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestHome.h"

namespace corvane {
namespace {

const std::filesystem::path kData = std::filesystem::path(CORVANE_TEST_DATA_DIR) / "config";

std::string decodeError(std::string_view text) {
  try {
    TOMLParser::parseText(text);
  } catch (const ConfigError& error) {
    // The conversion to std::string copies the characters while the exception is still alive; a
    // returned pointer would dangle once the handler ends.
    return error.what();
  }
  return "<decoded>";
}

/// The decoder's description alone, without the position.
std::string decodeDescription(std::string_view text) {
  try {
    TOMLParser::parseText(text);
  } catch (const ConfigError& error) {
    return error.description();
  }
  return "<decoded>";
}

// Writes the exact bytes and returns the path for parseFile. The name is reused from case to case,
// so an earlier file is overwritten, and two live files need two names.
std::filesystem::path writeTemporary(const std::string& name, std::string_view bytes) {
  const auto file = testing::testHome() / name;
  // Binary mode keeps line ends and invalid UTF-8 untouched, which the column checks rely on. The
  // stream is a temporary, destroyed at the end of this statement, so the data is flushed and the
  // file closed before the parser opens it.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  return file;
}

// One row of the accept or reject table. A false value in decodes demands a ConfigError, not just
// any exception; the message itself is left to the later tests.
struct DecodeCase {
  const char* what;
  const char* document;
  bool decodes;
};

// The decoding rules: exact keys, unknown keys ignored, no conversion between TOML
// types, browsers elements must be tables, empty browsers is valid.
const DecodeCase kDecodeCases[] = {
    {"only an empty browsers array", "browsers = []", true},
    {"one browser table", "[[browsers]]\nname = \"firefox\"", true},
    {"array of inline tables", "browsers = [{name = \"a\"}, {name = \"b\", shortcut = \"b\"}]",
     true},
    {"empty document", "", false},
    {"browsers missing", "useOnlyRunningBrowsers = true", false},
    {"browsers with another case", "Browsers = []", false},
    {"browsers as a string", "browsers = \"firefox\"", false},
    {"browsers as one table", "[browsers]\nname = \"firefox\"", false},
    {"browsers as an inline table", "browsers = {name = \"firefox\"}", false},
    {"browsers element a string", "browsers = [\"firefox\"]", false},
    {"browser without name", "[[browsers]]\nshortcut = \"f\"", false},
    {"browser name with another case", "[[browsers]]\nName = \"firefox\"", false},
    {"browser name a number", "[[browsers]]\nname = 1", false},
    {"second browser without name", "[[browsers]]\nname = \"a\"\n[[browsers]]\nhidden = true",
     false},
    {"quoted boolean", "browsers = []\nstripTrackingAttributes = \"true\"", false},
    {"boolean false", "browsers = []\nstripTrackingAttributes = false", true},
    {"unknown key with another case is ignored",
     "browsers = []\nStripTrackingAttributes = \"true\"", true},
    {"useOnlyRunningBrowsers a number", "browsers = []\nuseOnlyRunningBrowsers = 1", false},
    {"expandShortenURLs a string", "browsers = []\nexpandShortenURLs = \"yes\"", false},
    {"pinningSeconds integer", "browsers = []\npinningSeconds = 5", true},
    {"pinningSeconds negative", "browsers = []\npinningSeconds = -5", true},
    {"pinningSeconds floating-point", "browsers = []\npinningSeconds = 5.0", false},
    {"pinningSeconds quoted", "browsers = []\npinningSeconds = \"5\"", false},
    {"logLevel a number", "browsers = []\nlogLevel = 1", false},
    {"logLevel any text", "browsers = []\nlogLevel = \"verbose\"", true},
    {"domains a bare string", "[[browsers]]\nname = \"a\"\ndomains = \"example.com\"", false},
    {"domains empty", "[[browsers]]\nname = \"a\"\ndomains = []", true},
    {"domains with a number", "[[browsers]]\nname = \"a\"\ndomains = [\"x.com\", 1]", false},
    {"apps a bare string", "[[browsers]]\nname = \"a\"\napps = \"Slack\"", false},
    {"arguments with a number", "[[browsers]]\nname = \"a\"\narguments = [\"--new\", 1]", false},
    {"arguments nested", "[[browsers]]\nname = \"a\"\narguments = [[\"--new\"]]", false},
    {"shortcut a bare number", "[[browsers]]\nname = \"a\"\nshortcut = 1", false},
    {"shortcut quoted", "[[browsers]]\nname = \"a\"\nshortcut = \"1\"", true},
    {"default quoted", "[[browsers]]\nname = \"a\"\ndefault = \"true\"", false},
    {"hidden a number", "[[browsers]]\nname = \"a\"\nhidden = 1", false},
    {"unknown keys at the root and in a browser",
     "theme = 1\n[[browsers]]\nname = \"a\"\ncolour = [1, 2]", true},
};

TEST(TOMLParserTest, DecodesOrRejectsEachDocument) {
  for (const auto& item : kDecodeCases) {
    // All rows share the same two assertions, so the trace is what names the failing row in the
    // output.
    SCOPED_TRACE(item.what);
    if (item.decodes) {
      EXPECT_NO_THROW(TOMLParser::parseText(item.document));
    } else {
      EXPECT_THROW(TOMLParser::parseText(item.document), ConfigError);
    }
  }
}

// Runs one element of each TOML type through the browsers array. Date-times with and without an
// offset share one type name, and the article is a fixed "a", so "a integer" is the expected text.
TEST(TOMLParserTest, NonTableBrowserElementGivesTheDecoderMessage) {
  const struct {
    const char* element;
    const char* type;
  } cases[] = {
      {"\"firefox\"", "string"},
      {"1", "integer"},
      {"1.5", "floating-point number"},
      {"true", "bool"},
      {"[]", "array"},
      {"1979-05-27", "date"},
      {"07:32:00", "time"},
      {"1979-05-27T07:32:00Z", "date-time"},
      {"1979-05-27T07:32:00", "date-time"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.element);
    EXPECT_EQ(decodeDescription(std::string("browsers = [") + item.element + "]"),
              std::string("Expected a table, but found a ") + item.type + " instead.");
  }
  // A valid first element does not hide a bad second one. Columns count from 1: the array opens at
  // 12, the inline table fills 13 to 24, and after the comma and space the 2 stands at 27.
  EXPECT_EQ(decodeError("browsers = [{name = \"a\"}, 2]"),
            "Expected a table, but found a integer instead. (line 1, column 27)");
}

TEST(TOMLParserTest, EmptyBrowsersDecodesToNoBrowsersAndEverySettingOff) {
  const Config config = TOMLParser::parseText("browsers = []\n");
  EXPECT_EQ(config, Config{});
  EXPECT_TRUE(config.browsers.empty());
  // value_or(false) reads an absent switch as off. The two settings checked last have no such
  // fallback and must be absent altogether.
  EXPECT_FALSE(config.useOnlyRunningBrowsers.value_or(false));
  EXPECT_FALSE(config.stripTrackingAttributes.value_or(false));
  EXPECT_FALSE(config.expandShortenURLs.value_or(false));
  EXPECT_FALSE(config.pinningSeconds.has_value());
  EXPECT_FALSE(config.logLevel.has_value());
}

// Compares whole objects, so a key that is decoded into the wrong member, or dropped, makes the
// test fail. A new key needs a value both here and in the fixture to be covered.
TEST(TOMLParserTest, DecodesEveryKey) {
  Config expected;
  expected.useOnlyRunningBrowsers = true;
  expected.stripTrackingAttributes = true;
  expected.expandShortenURLs = true;
  expected.pinningSeconds = 300;
  expected.logLevel = "warning";
  Browser firefox;
  firefox.name = "firefox-esr";
  firefox.shortcut = "f";
  firefox.domains = std::vector<std::string>{"example.com", "example.org"};
  firefox.apps = std::vector<std::string>{"Slack", "Thunderbird"};
  // This member holds the key "default", which is a reserved word in C++ and cannot name a member.
  firefox.isDefault = true;
  firefox.hidden = false;
  firefox.arguments = std::vector<std::string>{"--new-window", "-P", "Work"};
  // Only two members are set, so the comparison also shows that keys left out of a browser table
  // stay at their initial state.
  Browser chromium;
  chromium.name = "chromium";
  chromium.hidden = true;
  expected.browsers = {firefox, chromium};

  EXPECT_EQ(TOMLParser::parseFile(kData / "full.toml"), expected);
}

// Equality with a Config holding just the known keys shows that unknown ones neither raise an
// error nor leave a trace in the result.
TEST(TOMLParserTest, IgnoresUnknownKeysAtTheRootAndInABrowser) {
  Config expected;
  expected.useOnlyRunningBrowsers = false;
  Browser firefox;
  firefox.name = "firefox";
  firefox.domains = std::vector<std::string>{"example.com"};
  expected.browsers = {firefox};

  EXPECT_EQ(TOMLParser::parseFile(kData / "unknown-keys.toml"), expected);
}

// Repeated entries are neither merged nor sorted: the first and third browsers are equal, and the
// different one between them keeps its place.
TEST(TOMLParserTest, KeepsIdenticalBrowsersInDocumentOrder) {
  const Config config = TOMLParser::parseText(R"(
[[browsers]]
name = "firefox"
shortcut = "f"

[[browsers]]
name = "chromium"

[[browsers]]
name = "firefox"
shortcut = "f"
)");
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // vector.
  ASSERT_EQ(config.browsers.size(), 3u);
  EXPECT_EQ(config.browsers[0], config.browsers[2]);
  EXPECT_EQ(config.browsers[0].name, "firefox");
  EXPECT_EQ(config.browsers[1].name, "chromium");
}

TEST(TOMLParserTest, SyntaxErrorCarriesTheParserDescriptionAndPosition) {
  const auto file = kData / "syntax-error-line3.toml";
  try {
    TOMLParser::parseFile(file);
    FAIL() << "a syntax error decoded";
  } catch (const ConfigError& error) {
    // As compilers print it: the file, the parser's position, then its own description.
    EXPECT_EQ(std::string(error.what()),
              file.string() + ":3:21: Error while parsing value: could not determine value type");
    // The position is also available as numbers, so callers need not take it apart from the
    // message.
    EXPECT_EQ(error.position().line, 3);
    EXPECT_EQ(error.position().column, 21);
  }
  // The value is missing on the second of three lines. The search stops before the column number,
  // so only the line is fixed here, along with the form used for text input.
  EXPECT_NE(decodeError("a = 1\nb = \nc = 2").find(" (line 2, column "), std::string::npos);
}

// The refusal names the offending byte in hexadecimal and uses the same path, line and column form
// as a syntax error.
TEST(TOMLParserTest, InvalidUTF8FileIsRefusedWithThePositionOfTheFirstBadByte) {
  const auto file = kData / "invalid-utf8.toml";
  try {
    TOMLParser::parseFile(file);
    FAIL() << "a file that is not UTF-8 decoded";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()),
              file.string() +
                  ":1:6: The file is not valid UTF-8: the byte 0xE9 is not part of a UTF-8 "
                  "character (save the file as UTF-8).");
    EXPECT_EQ(error.position().line, 1);
    EXPECT_EQ(error.position().column, 6);
  }
}

// Covers the limits of well-formed UTF-8. C0 AF would decode to 0x2F, a slash that fits in one
// byte, so it is overlong; ED A0 80 would be the surrogate U+D800; F4 8F BF BF is U+10FFFF, the
// last code point, and F4 90 80 80 lies just past it.
TEST(TOMLParserTest, ValidatesUTF8Strictly) {
  const struct {
    const char* what;
    std::string bytes;
    // The fixed text before the bytes takes 16 columns, so a bad first byte is at 17. Columns
    // count characters, not bytes: after one character of two bytes and one of three, the next
    // byte is at 19, not 22. A truncated sequence is reported at its lead byte.
    int column;  // of the first bad byte on line 2; 0 when the bytes are valid
  } cases[] = {
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0},
      {"lone continuation byte", "\x80", 17},
      {"Latin-1 byte", "caf\xE9", 20},
      {"after characters of several bytes", "\xC3\xA9\xE2\x82\xAC\xE9", 19},
      {"overlong slash in two bytes", "\xC0\xAF", 17},
      {"overlong in three bytes", "\xE0\x80\xAF", 17},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", 17},
      {"surrogate", "\xED\xA0\x80", 17},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 17},
      {"F5 lead byte", "\xF5\x80\x80\x80", 17},
      {"truncated at the end", "\xE2\x82", 17},
      {"truncated before ASCII", "\xE2\x82x", 17},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // The bytes sit in a comment, where the TOML parser itself would take any valid text.
    const auto file =
        writeTemporary("utf8.toml", "# first line\nbrowsers = [] # " + item.bytes + "\n");
    if (item.column == 0) {
      EXPECT_NO_THROW(TOMLParser::parseFile(file));
    } else {
      try {
        TOMLParser::parseFile(file);
        // ADD_FAILURE records the failure and lets the loop go on to the remaining rows, where
        // FAIL would leave the test.
        ADD_FAILURE() << "decoded";
      } catch (const ConfigError& error) {
        EXPECT_NE(error.description().find("not valid UTF-8"), std::string::npos) << error.what();
        EXPECT_EQ(error.position().line, 2);
        EXPECT_EQ(error.position().column, item.column);
      }
    }
  }
}

// Documents on which toml++ 3.3 asserts or runs into undefined behaviour rather than refusing
// them (found by fuzzing, fuzz/corpus/config_parser/): each is refused with a message and the
// position of the problem, and the same characters in strings and comments are left alone.
TEST(TOMLParserTest, RefusesWhatTheTOMLLibraryWouldMisread) {
  // Both shared endings start with a space because they follow "The character 'x' (U+XXXX)"
  // directly.
  const std::string stray = " stands outside a quoted string or a comment, where TOML allows "
                            "only ASCII: a key or a value with such a character must be in "
                            "quotes.";
  const std::string escape =
      " follows a backslash in a string (or the line ends it continues over), which cannot be "
      "read there: write it as an escape such as \\u00E9.";
  const struct {
    const char* what;
    std::string document;
    // Whether a quote opens a string depends on what precedes it. In a."é" = 1 the quote follows a
    // dot in a key and the character is accepted, but in y = 1."é" it follows a malformed number,
    // so the é at column 8 counts as unquoted. In the last row a run of five quotes ends a
    // multi-line string: two belong to the text and three close it.
    std::string error;  // "" when the document decodes
  } cases[] = {
      {"table header key starting with a dot", "[[.browsers]]\nname = \"a\"",
       "Error while parsing key: expected bare key starting character or string delimiter, saw "
       "'.' (line 1, column 3)"},
      {"letter beyond ASCII as a key", "browsers = []\n\xC3\xA9 = 1",
       "The character '\xC3\xA9' (U+00E9)" + stray + " (line 2, column 1)"},
      {"unquoted value after a comment with a character of three bytes",
       "browsers = [] # \xE2\x82\xAC\nx = caf\xC3\xA9",
       "The character '\xC3\xA9' (U+00E9)" + stray + " (line 2, column 8)"},
      {"space beyond ASCII in a table header", "[\xE2\x80\x83]\nbrowsers = []",
       "The character '\xE2\x80\x83' (U+2003)" + stray + " (line 1, column 2)"},
      {"four bytes after a closed string", "browsers = []\nlogLevel = \"a\" \xF0\x9F\x98\x80",
       "The character '\xF0\x9F\x98\x80' (U+1F600)" + stray + " (line 2, column 16)"},
      {"a malformed value running into a quote", "browsers = []\ny = 0xzz\"\xC3\xA9\"",
       "The character '\xC3\xA9' (U+00E9)" + stray + " (line 2, column 10)"},
      {"a malformed value with a dot running into a quote", "browsers = []\ny = 1.\"\xC3\xA9\"",
       "The character '\xC3\xA9' (U+00E9)" + stray + " (line 2, column 8)"},
      {"after a backslash in a basic string", "browsers = []\nlogLevel = \"a\\\xC3\xA9\"",
       "Error while parsing string: unknown escape sequence '\\\xC3\xA9' (line 2, column 15)"},
      {"after a backslash in a multi-line string",
       "browsers = []\nlogLevel = \"\"\"a\\\xC3\xA9\"\"\"",
       "The character '\xC3\xA9' (U+00E9)" + escape + " (line 2, column 17)"},
      {"after a line-ending backslash and the next line's indentation",
       "browsers = []\nlogLevel = \"\"\"a \\\n  \xC3\xA9\"\"\"",
       "The character '\xC3\xA9' (U+00E9)" + escape + " (line 3, column 3)"},
      {"in a comment and a basic string", "browsers = [] # caf\xC3\xA9\nlogLevel = \"\xC3\xA9\"",
       ""},
      {"in strings after '.', '[', ',' and '{'",
       "browsers = []\na.\"\xC3\xA9\" = 1\nx = [\"\xC3\xA9\",'\xC3\xA9']\n"
       "y = {z=\"\xC3\xA9\", w = [1, 2], v.\"\xC3\xA9\" = 3}\n[t.\"\xC3\xA9\"]",
       ""},
      {"after an escaped quote", "browsers = []\nlogLevel = \"a\\\"\xC3\xA9\"", ""},
      {"in quoted keys", "browsers = []\n\"caf\xC3\xA9\" = 1\n'th\xC3\xA9' = 2", ""},
      {"multi-line strings with quotes of their own before the end",
       "browsers = []\nlogLevel = \"\"\"\xC3\xA9\"\"\xC3\xA9\"\"\"\"\"\nx = '''\n\xC3\xA9'''''", ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // An empty error is replaced by the marker decodeError returns on success, so one comparison
    // serves accepted and refused documents.
    EXPECT_EQ(decodeError(item.document), item.error.empty() ? "<decoded>" : item.error);
  }
}

TEST(TOMLParserTest, DecodingErrorsCarryThePositionOfTheirValue) {
  const struct {
    const char* document;
    const char* expected;  // what() after "FILE:"
  } cases[] = {
      {"browsers = []\npinningSeconds = 5.0",
       "2:18: Expected an integer for the key \"pinningSeconds\", but found a floating-point "
       "number instead."},
      {"[[browsers]]\nname = \"a\"\ndomains = [\"x.com\", 1]",
       "3:21: Expected a string for the key \"browsers[0].domains[1]\", but found a integer "
       "instead."},
      {"browsers = [{name = \"a\"}, 2]", "1:27: Expected a table, but found a integer instead."},
      {"\n[[browsers]]\nshortcut = \"f\"",
       "2:1: The required key \"browsers[0].name\" is missing."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.document);
    const auto file = writeTemporary("positions.toml", item.document);
    try {
      TOMLParser::parseFile(file);
      ADD_FAILURE() << "decoded";
    } catch (const ConfigError& error) {
      // With a file the position comes before the description, unlike the bracketed ending used
      // for text.
      EXPECT_EQ(std::string(error.what()), file.string() + ":" + item.expected);
    }
  }
  // A document given as text has no file to name.
  EXPECT_EQ(decodeError("browsers = []\npinningSeconds = 5.0"),
            "Expected an integer for the key \"pinningSeconds\", but found a floating-point "
            "number instead. (line 2, column 18)");
  // Nor has a missing key a position of its own.
  const auto file = writeTemporary("positions.toml", "logLevel = \"debug\"\n");
  try {
    TOMLParser::parseFile(file);
    ADD_FAILURE() << "decoded";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()),
              file.string() + ": The required key \"browsers\" is missing.");
  }
}

TEST(TOMLParserTest, ReadFailureNamesThePathAndTheSystemError) {
  // The parent directory does not exist either, so the open fails with the system's not-found
  // error, whose text must appear beside the path.
  const auto missing = testing::testHome() / "no-such-directory" / "missing.toml";
  try {
    TOMLParser::parseFile(missing);
    FAIL() << "a missing file decoded";
  } catch (const ConfigError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
  try {
    // On Linux a directory can be opened for reading and fails only at the read, so a check of the
    // open alone would not catch this case.
    TOMLParser::parseFile(testing::testHome());
    FAIL() << "a directory decoded";
  } catch (const ConfigError& error) {
    // Refused before any read: only a regular file is read.
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos)
        << error.what();
  }
}

// Decodes the default configuration itself, so an edit that breaks its syntax or a key's type
// fails here.
TEST(TOMLParserTest, DefaultDocumentIsAValidDocument) {
  const Config config = TOMLParser::parseFile(CORVANE_DEFAULT_CONFIG);
  // Without this check an empty list would skip the loop and pass unnoticed.
  EXPECT_FALSE(config.browsers.empty());
  for (const auto& browser : config.browsers) {
    SCOPED_TRACE(browser.name);
    EXPECT_FALSE(browser.name.empty());
    // Browser names in the default document are written without the desktop entry suffix, for
    // example "firefox" and not "firefox.desktop".
    EXPECT_EQ(browser.name.find(".desktop"), std::string::npos);
  }
  // An absent optional never equals a value, so this also fails when the key is removed from the
  // document.
  EXPECT_EQ(config.logLevel, "debug");
}

}  // namespace
}  // namespace corvane
