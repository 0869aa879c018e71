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
    return error.what();
  }
  return "<decoded>";
}

std::filesystem::path writeTemporary(const std::string& name, std::string_view bytes) {
  const auto file = testing::testHome() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  return file;
}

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
    SCOPED_TRACE(item.what);
    if (item.decodes) {
      EXPECT_NO_THROW(TOMLParser::parseText(item.document));
    } else {
      EXPECT_THROW(TOMLParser::parseText(item.document), ConfigError);
    }
  }
}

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
    EXPECT_EQ(decodeError(std::string("browsers = [") + item.element + "]"),
              std::string("Expected a table, but found a ") + item.type + " instead.");
  }
  EXPECT_EQ(decodeError("browsers = [{name = \"a\"}, 2]"),
            "Expected a table, but found a integer instead.");
}

TEST(TOMLParserTest, EmptyBrowsersDecodesToNoBrowsersAndEverySettingOff) {
  const Config config = TOMLParser::parseText("browsers = []\n");
  EXPECT_EQ(config, Config{});
  EXPECT_TRUE(config.browsers.empty());
  EXPECT_FALSE(config.useOnlyRunningBrowsers.value_or(false));
  EXPECT_FALSE(config.stripTrackingAttributes.value_or(false));
  EXPECT_FALSE(config.expandShortenURLs.value_or(false));
  EXPECT_FALSE(config.pinningSeconds.has_value());
  EXPECT_FALSE(config.logLevel.has_value());
}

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
  firefox.isDefault = true;
  firefox.hidden = false;
  firefox.arguments = std::vector<std::string>{"--new-window", "-P", "Work"};
  Browser chromium;
  chromium.name = "chromium";
  chromium.hidden = true;
  expected.browsers = {firefox, chromium};

  EXPECT_EQ(TOMLParser::parseFile(kData / "full.toml"), expected);
}

TEST(TOMLParserTest, IgnoresUnknownKeysAtTheRootAndInABrowser) {
  Config expected;
  expected.useOnlyRunningBrowsers = false;
  Browser firefox;
  firefox.name = "firefox";
  firefox.domains = std::vector<std::string>{"example.com"};
  expected.browsers = {firefox};

  EXPECT_EQ(TOMLParser::parseFile(kData / "unknown-keys.toml"), expected);
}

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
  ASSERT_EQ(config.browsers.size(), 3u);
  EXPECT_EQ(config.browsers[0], config.browsers[2]);
  EXPECT_EQ(config.browsers[0].name, "firefox");
  EXPECT_EQ(config.browsers[1].name, "chromium");
}

TEST(TOMLParserTest, SyntaxErrorCarriesTheParserDescriptionAndPosition) {
  try {
    TOMLParser::parseFile(kData / "syntax-error-line3.toml");
    FAIL() << "a syntax error decoded";
  } catch (const ConfigError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("line 3, column "), std::string::npos) << message;
    // The parser's own description comes first.
    EXPECT_GT(message.find(" (line 3"), 0u) << message;
  }
}

TEST(TOMLParserTest, InvalidUTF8FileDecodesAsAnEmptyDocument) {
  try {
    TOMLParser::parseFile(kData / "invalid-utf8.toml");
    FAIL() << "a file that is not UTF-8 decoded";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()), "The required key \"browsers\" is missing.");
  }
}

TEST(TOMLParserTest, ValidatesUTF8Strictly) {
  const struct {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"Latin-1 byte", "caf\xE9", false},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong in three bytes", "\xE0\x80\xAF", false},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead byte", "\xF5\x80\x80\x80", false},
      {"truncated at the end", "\xE2\x82", false},
      {"truncated before ASCII", "\xE2\x82x", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // The bytes sit in a comment, where the TOML parser itself would take any valid text.
    const auto file = writeTemporary("utf8.toml", "browsers = [] # " + item.bytes + "\n");
    if (item.valid) {
      EXPECT_NO_THROW(TOMLParser::parseFile(file));
    } else {
      try {
        TOMLParser::parseFile(file);
        ADD_FAILURE() << "decoded";
      } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("\"browsers\""), std::string::npos)
            << error.what();
      }
    }
  }
}

TEST(TOMLParserTest, ReadFailureNamesThePathAndTheSystemError) {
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
    TOMLParser::parseFile(testing::testHome());
    FAIL() << "a directory decoded";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos) << error.what();
  }
}

TEST(TOMLParserTest, DefaultDocumentIsAValidDocument) {
  const Config config = TOMLParser::parseFile(CORVANE_DEFAULT_CONFIG);
  EXPECT_FALSE(config.browsers.empty());
  for (const auto& browser : config.browsers) {
    SCOPED_TRACE(browser.name);
    EXPECT_FALSE(browser.name.empty());
    EXPECT_EQ(browser.name.find(".desktop"), std::string::npos);
  }
  EXPECT_EQ(config.logLevel, "debug");
}

}  // namespace
}  // namespace corvane
