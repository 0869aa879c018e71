/*
 * Checks how a typed setting becomes a value and how an edit turns one configuration into another.
 * settingValue gives either a value or the text of a refusal; an accepted value goes into a SetKey
 * edit, and applyEdit returns either a new Config or an error. The results are variants, so the
 * tests assert which alternative is held before they read it. Expected configurations come from
 * TOMLParser, which ties an edit to what the same text in a file would mean.
 */
#include "config/ConfigEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "config/TOMLParser.h"

namespace corvane {
namespace {

// A row without a `value` expects a refusal, and `says` is compared only then; accepted rows leave
// it out.
struct SettingCase {
  const char* key;
  const char* typed;
  /// The value it gives the setting, or none when it is refused.
  std::optional<ConfigValue> value;
  /// A part of the refusal.
  std::string says = {};
};

TEST(ConfigEditTest, ASettingTakesTheValuesOfItsKindAsTyped) {
  // The rows mark the limits. 0 is accepted and -5 is not; "5s" is refused as a whole instead of
  // being read as 5; the twenty-digit number exceeds the largest 64-bit integer,
  // 9223372036854775807. Words are compared with their case, so "True" and "DEBUG" are refused.
  // `browsers` is a key of the file, yet not a setting.
  const std::vector<SettingCase> cases = {
      {"useOnlyRunningBrowsers", "true", true},
      {"expandShortenURLs", "false", false},
      {"unwrapRedirects", "true", true},
      {"stripListedTrackingParameters", "false", false},
      {"stripTrackingAttributes", "yes", std::nullopt,
       "`stripTrackingAttributes` takes true or false, not \"yes\""},
      {"unwrapRedirects", "True", std::nullopt, "takes true or false"},
      {"pinningSeconds", "300", std::int64_t{300}},
      {"pinningSeconds", "0", std::int64_t{0}},
      {"pinningSeconds", "-5", std::nullopt,
       "`pinningSeconds` takes a whole number of seconds, 0 or more, not \"-5\""},
      {"pinningSeconds", "5s", std::nullopt, "whole number"},
      {"pinningSeconds", "", std::nullopt, "whole number"},
      {"pinningSeconds", "99999999999999999999", std::nullopt, "whole number"},
      {"logLevel", "warning", std::string("warning")},
      {"logLevel", "DEBUG", std::nullopt,
       "`logLevel` takes one of trace, debug, info, notice, warning, error, critical, not "
       "\"DEBUG\""},
      {"theme", "dark", std::nullopt,
       "`theme` is not a setting; the settings are useOnlyRunningBrowsers, useLastBrowser, "
       "stripTrackingAttributes, stripListedTrackingParameters, unwrapRedirects, "
       "expandShortenURLs, pinningSeconds, logLevel, historyDays"},
      {"browsers", "[]", std::nullopt, "is not a setting"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.key) + " " + test.typed);
    const auto value = settingValue(test.key, test.typed);
    // Asks whether a value is expected, not whether it is true: the rows that expect `false` or 0
    // take this branch too.
    if (test.value) {
      // The refusal is read only when the assertion has failed, which is when the variant holds
      // the string.
      ASSERT_TRUE(std::holds_alternative<ConfigValue>(value)) << std::get<std::string>(value);
      EXPECT_EQ(std::get<ConfigValue>(value), *test.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(value));
      EXPECT_NE(std::get<std::string>(value).find(test.says), std::string::npos)
          << std::get<std::string>(value);
    }
  }
}

TEST(ConfigEditTest, EverySettingOfferedIsOneTheEditSetsAndTheFileReadsBack) {
  // The list the command line offers and the fields an edit reaches are kept apart; a setting
  // offered but unknown to the edit, or set into the wrong field, shows here.
  const Config empty = TOMLParser::parseText("browsers = []\n");
  for (const Setting& setting : settings()) {
    SCOPED_TRACE(std::string(setting.key));
    const bool number =
        setting.kind == Setting::Kind::seconds || setting.kind == Setting::Kind::days;
    // Picks a text that the kind accepts: "true" for a boolean, "42" for seconds or days, "error"
    // for what remains, the log level. A new kind of setting needs its own choice here, or it is
    // tried with "error".
    const char* typed = setting.kind == Setting::Kind::boolean ? "true" : number ? "42" : "error";
    const auto value = settingValue(setting.key, typed);
    ASSERT_TRUE(std::holds_alternative<ConfigValue>(value));
    const auto edited = applyEdit(empty, SetKey{ConfigKeyPath::setting(std::string(setting.key)),
                                                std::get<ConfigValue>(value)});
    ASSERT_TRUE(std::holds_alternative<Config>(edited))
        << std::get<ConfigEditError>(edited).message();
    // Writes the same setting as a line of TOML. A log level is a string there and needs quotes,
    // as in `logLevel = "error"`, whereas 42 and true stand bare.
    const std::string line = std::string(setting.key) + " = " +
                             (setting.kind == Setting::Kind::logLevel ? "\"error\"" : typed) +
                             "\nbrowsers = []\n";
    // Compares whole configurations, so a value stored in the wrong field shows up along with the
    // field left unset.
    EXPECT_EQ(std::get<Config>(edited), TOMLParser::parseText(line));
  }
}

TEST(ConfigEditTest, RewritesAreTheThirdArrayOfTablesAndKeepTheirPlaceInTheirIndex) {
  const Config config = TOMLParser::parseText(
      "browsers = []\n"
      "[[rewrites]]\nmatch = \"a.example/*\"\nreplace = \"https://b.example/\"\n"
      "[[rewrites]]\nmatch = \"c.example/*\"\nreplace = \"https://d.example/\"\n");
  const auto moved = applyEdit(config, MoveTable{TableArray::rewrites, 1, 0});
  ASSERT_TRUE(std::holds_alternative<Config>(moved));
  const auto& rewrites = std::get<Config>(moved).rewrites;
  ASSERT_EQ(rewrites.size(), 2u);
  EXPECT_EQ(rewrites[0].match, "c.example/*");
  EXPECT_EQ(rewrites[0].label(), "rewrites[0]");
  EXPECT_EQ(rewrites[1].label(), "rewrites[1]");

  // Starts from the parsed `config` again, not from the moved one. Removing index 0 leaves the
  // second table, whose label must drop from rewrites[1] to rewrites[0].
  const auto removed = applyEdit(config, RemoveTable{TableArray::rewrites, 0});
  ASSERT_TRUE(std::holds_alternative<Config>(removed));
  ASSERT_EQ(std::get<Config>(removed).rewrites.size(), 1u);
  EXPECT_EQ(std::get<Config>(removed).rewrites[0].label(), "rewrites[0]");

  // Setting a key inside a table addresses that table alone, here the rewrite at index 1.
  EXPECT_EQ(addressedTables(SetKey{ConfigKeyPath::rewrite(1, "replace"), std::string("x")}),
            (std::vector<TablePlace>{{TableArray::rewrites, 1}}));
  EXPECT_EQ(tableArrayKey(TableArray::rewrites), "rewrites");
}

}  // namespace
}  // namespace corvane
