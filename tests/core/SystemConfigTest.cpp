#include "config/SystemConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/TestHome.h"

namespace corvane::testing {
namespace {

Config parse(const std::string& text) {
  return TOMLParser::parseFileText(text, {}, BrowsersKey::optional);
}

std::vector<std::string> entryKeys(const Config& config) {
  std::vector<std::string> keys;
  for (const Browser& browser : config.browsers) keys.push_back(browser.entryKey());
  return keys;
}

std::vector<std::string> labels(const Config& config) {
  std::vector<std::string> all;
  for (const ConfiguredRule& rule : config.rules) all.push_back(rule.label());
  for (const ConfiguredRewrite& rewrite : config.rewrites) all.push_back(rewrite.label());
  return all;
}

// The organisation's settings are defaults, its entries follow the user's where the user has no
// entry of the same name and profile, and its rules and rewrites come first, labelled with its
// file; a locked key keeps the organisation's value and the user's is set aside.
TEST(SystemConfigTest, JoinsTheOrganisationsFileUnderTheUsers) {
  struct Case {
    const char* label;
    std::string organisation;
    std::string user;
    std::optional<bool> strip;
    std::optional<std::int64_t> pinning;
    std::vector<std::string> entries;
    std::vector<std::string> rules;
    std::vector<std::string> ignored;
  };
  const std::string entries =
      "[[browsers]]\nname = \"a\"\n[[browsers]]\nname = \"b\"\nprofile = \"Work\"\n"
      "[[rules]]\ndomains = [\"x.test\"]\nask = true\n"
      "[[rewrites]]\nmatch = \"o.test/*\"\nreplace = \"https://n.test/\"\n";
  const Case cases[] = {
      {"settings: the user's value over the organisation's default",
       "stripTrackingAttributes = true\npinningSeconds = 5\n",
       "stripTrackingAttributes = false\n",
       false,
       5,
       {},
       {},
       {}},
      {"a locked setting keeps the organisation's value, even unset there",
       "locked = [\"stripTrackingAttributes\", \"pinningSeconds\"]\n",
       "stripTrackingAttributes = true\npinningSeconds = 9\n",
       std::nullopt,
       std::nullopt,
       {},
       {},
       {"stripTrackingAttributes", "pinningSeconds"}},
      {"entries: the user's first; the same name and profile only once",
       entries,
       "[[browsers]]\nname = \"b\"\nprofile = \"Work\"\n[[browsers]]\nname = \"b\"\n"
       "[[rules]]\nfrom = [\"Chat\"]\nask = true\n",
       std::nullopt,
       std::nullopt,
       {"b/Work", "b", "a"},
       {"rules[0] in /etc/xdg/corvane/corvane.toml", "rules[0]",
        "rewrites[0] in /etc/xdg/corvane/corvane.toml"},
       {}},
      {"browsers, rules and rewrites locked: the organisation's alone",
       "locked = [\"browsers\", \"rules\", \"rewrites\"]\n" + entries,
       "[[browsers]]\nname = \"a\"\nshortcut = \"q\"\n[[rules]]\nfrom = [\"Chat\"]\nask = true\n"
       "[[rewrites]]\nmatch = \"p.test/*\"\nreplace = \"https://q.test/\"\n",
       std::nullopt,
       std::nullopt,
       {"a", "b/Work"},
       {"rules[0] in /etc/xdg/corvane/corvane.toml",
        "rewrites[0] in /etc/xdg/corvane/corvane.toml"},
       {"browsers", "rules", "rewrites"}},
      {"a locked key the user leaves alone is no ignored key",
       "locked = [\"logLevel\"]\n",
       "[[browsers]]\nname = \"a\"\n",
       std::nullopt,
       std::nullopt,
       {"a"},
       {},
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const SystemConfig system{"/etc/xdg/corvane/corvane.toml", parse(test.organisation)};
    const JoinedConfig joined = joinConfigs(system, parse(test.user));
    EXPECT_EQ(joined.config.stripTrackingAttributes, test.strip);
    EXPECT_EQ(joined.config.pinningSeconds, test.pinning);
    EXPECT_EQ(entryKeys(joined.config), test.entries);
    EXPECT_EQ(labels(joined.config), test.rules);
    EXPECT_EQ(joined.ignoredKeys, test.ignored);
  }
}

TEST(SystemConfigTest, CandidatesFollowXdgConfigDirs) {
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {nullptr, {"/etc/xdg/corvane/corvane.toml"}},
      {"", {"/etc/xdg/corvane/corvane.toml"}},
      {"/a:/b/", {"/a/corvane/corvane.toml", "/b/corvane/corvane.toml"}},
      // Relative entries are invalid by the XDG rules; with none left, the default.
      {"relative:/c::", {"/c/corvane/corvane.toml"}},
      {"relative", {"/etc/xdg/corvane/corvane.toml"}},
  };
  const char* before = std::getenv("XDG_CONFIG_DIRS");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value ? test.value : "(unset)");
    if (test.value) {
      ::setenv("XDG_CONFIG_DIRS", test.value, 1);
    } else {
      ::unsetenv("XDG_CONFIG_DIRS");
    }
    std::vector<std::string> found;
    for (const auto& path : systemConfigCandidates()) found.push_back(path.string());
    EXPECT_EQ(found, test.candidates);
  }
  if (saved) {
    ::setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_DIRS");
  }
}

// Whoever may change the file decides for every user: only root's, written by no one else, is
// taken; its text is then decoded as any configuration, with the position of an error.
TEST(SystemConfigTest, TakesOnlyAFileThatOnlyRootMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "the organisation's file must belong to root";
  const auto directory = testHome() / "organisation";
  std::filesystem::create_directories(directory);
  struct Case {
    const char* label;
    std::string text;
    mode_t mode;
    uid_t owner;
    /// A part of the refusal; empty when the file is taken.
    std::string refused;
  };
  const std::string valid = "pinningSeconds = 5\n";
  const Case cases[] = {
      {"root's, read by all", valid, 0644, 0, ""},
      {"root's, read by root alone", valid, 0600, 0, ""},
      {"writable by its group", valid, 0664, 0, "may be written by others than root (mode 664)"},
      {"writable by anyone", valid, 0646, 0, "(mode 646)"},
      {"another user's", valid, 0644, 65534, "belongs to the user 65534, not to root"},
      {"no configuration", "pinningSeconds = \n", 0644, 0, "corvane.toml:1:"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const auto file = directory / "corvane.toml";
    std::filesystem::remove(file);
    {
      std::ofstream out(file);
      out << test.text;
    }
    ASSERT_EQ(::chmod(file.c_str(), test.mode), 0);
    ASSERT_EQ(::chown(file.c_str(), test.owner, test.owner), 0);
    const auto read = readSystemConfigFile(file);
    if (test.refused.empty()) {
      ASSERT_TRUE(std::holds_alternative<SystemConfig>(read)) << std::get<ConfigError>(read).what();
      EXPECT_EQ(std::get<SystemConfig>(read).config.pinningSeconds, 5);
    } else {
      ASSERT_TRUE(std::holds_alternative<ConfigError>(read));
      EXPECT_NE(std::string(std::get<ConfigError>(read).what()).find(test.refused),
                std::string::npos)
          << std::get<ConfigError>(read).what();
    }
  }
  EXPECT_TRUE(std::holds_alternative<ConfigError>(readSystemConfigFile(directory)))
      << "a folder is no file";
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace corvane::testing
