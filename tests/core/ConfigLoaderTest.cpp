/*
 * Checks how the configuration file is located, created on first start and loaded, and how a
 * broken one is reported, with real files in a temporary home. The fixture clears ~/.config around
 * its tests, which then put a document in place with writeFile or createDefaultConfig and read it
 * back through loadConfig or readConfig. A failed creation arrives as fs::filesystem_error, a
 * failed load as nullopt plus a log entry, or as a ConfigError from readConfig. The path of the
 * default document outlives a test, so TearDown resets it. The last tests cover the home and
 * resource directories.
 */
#include "config/ConfigLoader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "Paths.h"
#include "TestHome.h"
#include "config/TOMLParser.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::SharedLogCapture;
using testing::testHome;

const fs::path kData = fs::path(CORVANE_TEST_DATA_DIR) / "config";

void writeFile(const fs::path& file, const std::string& bytes) {
  // An ofstream makes no directories, and a failed open would pass unnoticed here.
  fs::create_directories(file.parent_path());
  // Truncated, so that a shorter document leaves no rest of a longer one behind it. The temporary
  // stream closes at the end of the statement, so the bytes are written out before the caller
  // reads the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// Each test starts without ~/.config in the temporary home.
class ConfigLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(testHome() / ".config"); }
  void TearDown() override {
    fs::remove_all(testHome() / ".config");
    // A test may have redirected the default document or taken it away, and the next test would
    // inherit that.
    ConfigLoader::setDefaultConfigURLForTesting(CORVANE_DEFAULT_CONFIG);
  }

  // Built from the home directory rather than asked of ConfigLoader, so that configFilePath() is
  // checked against an independent value.
  const fs::path configFile = testHome() / ".config" / "corvane" / ".corvane.toml";
  SharedLogCapture log;
};

TEST_F(ConfigLoaderTest, ConfigFileIsInTheHomeDirectory) {
  EXPECT_EQ(ConfigLoader::configFilePath(), configFile);
}

TEST_F(ConfigLoaderTest, FirstStartCreatesAndLoadsTheDefaultDocument) {
  EXPECT_FALSE(ConfigLoader::configExists());
  // Loading does not create the missing file: it gives nullopt and logs a single critical entry.
  EXPECT_EQ(ConfigLoader::loadConfig(), std::nullopt);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  // rfind with position 0 can match at the start alone, so this tests for a prefix without
  // searching the whole entry.
  EXPECT_EQ(entries[0].rfind("CRITICAL: Error loading config file: ", 0), 0u) << entries[0];
  EXPECT_NE(entries[0].find("No such file or directory"), std::string::npos) << entries[0];

  ConfigLoader::createDefaultConfig();
  EXPECT_TRUE(ConfigLoader::configExists());
  EXPECT_EQ(readFile(configFile), readFile(CORVANE_DEFAULT_CONFIG));
  EXPECT_EQ(ConfigLoader::loadConfig(), TOMLParser::parseFile(CORVANE_DEFAULT_CONFIG));
  // Still the one entry of the failed attempt: the successful load logged nothing.
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(ConfigLoaderTest, CopiesTheDefaultDocumentByteForByte) {
  // Comments, blank lines and an unknown key survive the copy: it is not parsed and rewritten.
  const fs::path source = testHome() / "resource" / "default.toml";
  // Mixed line ends, spaces at both ends of lines and a missing final line break: a copy made line
  // by line would change at least one of them.
  const std::string bytes = "# comment\r\n\n  unknownKey = 1\r\nbrowsers = []   \n# end";
  writeFile(source, bytes);
  ConfigLoader::setDefaultConfigURLForTesting(source);
  ConfigLoader::createDefaultConfig();
  EXPECT_EQ(readFile(configFile), bytes);
}

TEST_F(ConfigLoaderTest, CreatesTheFileWhenOnlyTheDirectoryExists) {
  fs::create_directories(configFile.parent_path());
  EXPECT_NO_THROW(ConfigLoader::createDefaultConfig());
  EXPECT_EQ(readFile(configFile), readFile(CORVANE_DEFAULT_CONFIG));
}

TEST_F(ConfigLoaderTest, NeverOverwritesAnExistingDocument) {
  writeFile(configFile, "browsers = [] # mine\n");
  try {
    ConfigLoader::createDefaultConfig();
    // Reached when nothing was thrown. FAIL returns from the test instead of throwing, so the
    // catch below cannot swallow it.
    FAIL() << "overwrote the document";
  } catch (const fs::filesystem_error& error) {
    // Error codes are equal when both value and category agree. make_error_code gives the generic
    // category, so the exception has to carry that one too.
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists));
  }
  EXPECT_EQ(readFile(configFile), "browsers = [] # mine\n");
}

TEST_F(ConfigLoaderTest, FailsWithoutTheDefaultResource) {
  // Two different failures: first no path is known at all, then a path is known but leads to no
  // file.
  ConfigLoader::setDefaultConfigURLForTesting(std::nullopt);
  EXPECT_THROW(ConfigLoader::createDefaultConfig(), fs::filesystem_error);
  // A file left half made would count as an existing document, and the next attempt to create one
  // would be refused.
  EXPECT_FALSE(fs::exists(configFile));

  ConfigLoader::setDefaultConfigURLForTesting(testHome() / "gone" / "default.toml");
  try {
    ConfigLoader::createDefaultConfig();
    FAIL() << "copied a missing resource";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
  }
  EXPECT_FALSE(fs::exists(configFile));
}

TEST_F(ConfigLoaderTest, FailsWhenTheDirectoryCannotBeCreated) {
  // A regular file in the directory's place makes the creation fail for root as well, which
  // withdrawn permissions would not.
  writeFile(testHome() / ".config" / "corvane", "a file where the directory should be");
  EXPECT_THROW(ConfigLoader::createDefaultConfig(), fs::filesystem_error);
}

TEST_F(ConfigLoaderTest, LoadFailuresAreLoggedAtCriticalLevel) {
  const struct {
    const char* what;
    // When empty, the loop writes a short document of its own instead of copying one from the test
    // data.
    fs::path document;
    const char* expected;  // part of the description after the fixed text
  } cases[] = {
      {"syntax error on line 3", kData / "syntax-error-line3.toml", ".corvane.toml:3:21: Error "},
      {"not UTF-8", kData / "invalid-utf8.toml",
       ".corvane.toml:1:6: The file is not valid UTF-8: the byte 0xE9"},
      {"non-table browser", "",
       ".corvane.toml:1:13: Expected a table, but found a string instead."},
      {"wrong type", kData / "check" / "types.toml",
       ".corvane.toml:5:11: Expected an array for the key \"browsers[0].domains\""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // A new capture in each round, so that one entry is expected each time and not a growing
    // number.
    const SharedLogCapture capture;
    if (item.document.empty()) {
      // The expected position is 1:13, because `browsers = [` fills columns 1 to 12 and the string
      // starts in the next one.
      writeFile(configFile, "browsers = [\"firefox\"]\n");
    } else {
      writeFile(configFile, readFile(item.document));
    }
    EXPECT_EQ(ConfigLoader::loadConfig(), std::nullopt);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind("CRITICAL: Error loading config file: ", 0), 0u) << entries[0];
    EXPECT_NE(entries[0].find(item.expected), std::string::npos) << entries[0];
    // The file is named in full, so that the line can be followed from the log.
    EXPECT_NE(entries[0].find(configFile.string() + ":"), std::string::npos) << entries[0];
  }
}

TEST_F(ConfigLoaderTest, ReadConfigTellsWhyWithoutLogging) {
  writeFile(configFile, "browsers = []\n[[browsers]]\n");
  const auto read = ConfigLoader::readConfig();
  ASSERT_TRUE(std::holds_alternative<ConfigError>(read));
  const auto& error = std::get<ConfigError>(read);
  EXPECT_EQ(error.file(), configFile);
  EXPECT_EQ(error.position().line, 2);
  EXPECT_FALSE(error.description().empty());
  EXPECT_TRUE(log.entries().empty());

  writeFile(configFile, "browsers = []\n");
  // std::get throws when the variant holds the error, which fails the test too. An empty list of
  // browsers is valid here and leaves the other members at their defaults.
  EXPECT_EQ(std::get<Config>(ConfigLoader::readConfig()), Config{});
}

// Input for shortcuts and escaping. The quote in the fourth id would end the TOML string early if
// it were written as it is.
const std::vector<InstalledBrowser> kInstalled = {
    {"firefox-esr", "Firefox ESR"},
    {"org.mozilla.firefox", "Firefox"},  // its own letters are taken: the next free one
    {"chromium", "Chromium"},
    {"com.example.Quote\"Browser", "Line\nBreak \"Browser\""},
    {"org.example.\xC3\x89toile", "\xC3\x89toile"},  // no ASCII letter of its own first
};

TEST_F(ConfigLoaderTest, FirstConfigurationListsTheInstalledBrowsersWithDistinctShortcuts) {
  ConfigLoader::createDefaultConfig(kInstalled);
  const auto config = ConfigLoader::loadConfig();
  ASSERT_TRUE(config.has_value()) << readFile(configFile);
  ASSERT_EQ(config->browsers.size(), kInstalled.size());
  std::set<std::string> shortcuts;
  for (std::size_t i = 0; i < kInstalled.size(); ++i) {
    SCOPED_TRACE(kInstalled[i].desktopId);
    const Browser& browser = config->browsers[i];
    EXPECT_EQ(browser.name, kInstalled[i].desktopId);
    ASSERT_TRUE(browser.shortcut.has_value());
    ASSERT_EQ(browser.shortcut->size(), 1u);
    // The cast is needed because a char with a negative value is outside the range that islower
    // and isdigit accept.
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(browser.shortcut->front())) ||
                std::isdigit(static_cast<unsigned char>(browser.shortcut->front())));
    // insert reports false for a value already in the set, which is how a shortcut given twice
    // shows up.
    EXPECT_TRUE(shortcuts.insert(*browser.shortcut).second) << *browser.shortcut;
    EXPECT_EQ(browser.domains, std::nullopt);
    EXPECT_EQ(browser.isDefault, std::nullopt);
  }
  // "Firefox ESR" comes first and takes f, "Firefox" finds f taken and goes on to i, and
  // "Chromium" gets c.
  EXPECT_EQ(config->browsers[0].shortcut, "f");
  EXPECT_EQ(config->browsers[1].shortcut, "i");
  EXPECT_EQ(config->browsers[2].shortcut, "c");

  // Every setting is written out, with the same values as the bundled default.
  const Config bundled = TOMLParser::parseFile(CORVANE_DEFAULT_CONFIG);
  // Two empty optionals compare equal as well, so presence needs its own check: here for the first
  // setting, and for all five through the text search below.
  EXPECT_TRUE(config->useOnlyRunningBrowsers.has_value());
  EXPECT_EQ(config->useOnlyRunningBrowsers, bundled.useOnlyRunningBrowsers);
  EXPECT_EQ(config->stripTrackingAttributes, bundled.stripTrackingAttributes);
  EXPECT_EQ(config->expandShortenURLs, bundled.expandShortenURLs);
  EXPECT_EQ(config->pinningSeconds, bundled.pinningSeconds);
  EXPECT_EQ(config->logLevel, bundled.logLevel);
  // Each setting has the comment that says what it does on the line above it.
  const std::string text = readFile(configFile);
  for (const char* key : {"useOnlyRunningBrowsers", "stripTrackingAttributes", "expandShortenURLs",
                          "pinningSeconds", "logLevel"}) {
    SCOPED_TRACE(key);
    // The line break in front ties the match to the start of a line, so a mention inside a comment
    // does not count.
    const auto at = text.find(std::string("\n") + key + " = ");
    ASSERT_NE(at, std::string::npos);
    // `at` is the break that ends the line above, so the search from `at - 1` finds where that
    // line starts. If the line above were blank, the character checked below would be a line
    // break, and the test would fail.
    const auto lineStart = text.rfind('\n', at - 1);
    ASSERT_NE(lineStart, std::string::npos);
    EXPECT_EQ(text[lineStart + 1], '#');
  }
}

TEST_F(ConfigLoaderTest, FirstConfigurationWithNothingInstalledIsTheBundledDefault) {
  ConfigLoader::createDefaultConfig({});
  EXPECT_EQ(readFile(configFile), readFile(CORVANE_DEFAULT_CONFIG));
}

TEST_F(ConfigLoaderTest, FirstConfigurationNeverOverwritesAnExistingDocument) {
  writeFile(configFile, "browsers = [] # mine\n");
  try {
    ConfigLoader::createDefaultConfig(kInstalled);
    FAIL() << "overwrote the document";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists));
  }
  EXPECT_EQ(readFile(configFile), "browsers = [] # mine\n");
}

// Whoever may write the folder or the file chooses the program that opens every link.
TEST_F(ConfigLoaderTest, FirstConfigurationIsTheUsersAloneWhateverTheUmask) {
  const struct {
    const char* name;
    std::vector<InstalledBrowser> installed;
    // Bits withheld from new files, in octal: 022 takes write permission from group and others,
    // 077 takes everything from them. With 0 nothing is withheld, so the modes 0700 and 0600 must
    // come from the loader itself.
    mode_t mask;
  } cases[] = {
      {"browsers found, umask 000", kInstalled, 0},
      {"bundled default, umask 000", {}, 0},
      {"browsers found, umask 022", kInstalled, 022},
      {"bundled default, umask 077", {}, 077},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round left a document, which createDefaultConfig would refuse to overwrite, and
    // directories whose modes would hide those of this round.
    fs::remove_all(testHome() / ".config");
    // The mask belongs to the whole process. The call returns the old one, which is put back
    // before the modes are read.
    const mode_t saved = ::umask(c.mask);
    ConfigLoader::createDefaultConfig(c.installed);
    ::umask(saved);
    const auto modeOf = [](const fs::path& path) {
      return static_cast<unsigned>(fs::status(path).permissions());
    };
    EXPECT_EQ(modeOf(testHome() / ".config"), 0700u);
    EXPECT_EQ(modeOf(configFile.parent_path()), 0700u);
    EXPECT_EQ(modeOf(configFile), 0600u);
    EXPECT_EQ(readFile(configFile), ConfigLoader::firstConfigText(c.installed));
  }
}

// What routing uses when the first configuration cannot be saved: the same document, decoded
// without a file.
TEST_F(ConfigLoaderTest, FirstConfigurationInMemoryIsTheOneThatWouldBeSaved) {
  EXPECT_EQ(ConfigLoader::firstConfigText({}), readFile(CORVANE_DEFAULT_CONFIG));
  EXPECT_EQ(ConfigLoader::firstConfigText(kInstalled),
            ConfigLoader::configForInstalledBrowsers(kInstalled));
  for (const auto& installed : {std::vector<InstalledBrowser>{}, kInstalled}) {
    SCOPED_TRACE(installed.size());
    const auto inMemory = ConfigLoader::firstConfig(installed);
    ASSERT_TRUE(std::holds_alternative<Config>(inMemory));
    EXPECT_FALSE(fs::exists(configFile));
    ConfigLoader::createDefaultConfig(installed);
    EXPECT_EQ(std::get<Config>(inMemory), ConfigLoader::loadConfig());
    // Clears the way for the next round, which again expects no file before it creates one.
    fs::remove(configFile);
  }
  ConfigLoader::setDefaultConfigURLForTesting(std::nullopt);
  // Without the resource, firstConfig reports the problem as a value, where createDefaultConfig
  // throws.
  EXPECT_TRUE(std::holds_alternative<ConfigError>(ConfigLoader::firstConfig({})));
}

TEST_F(ConfigLoaderTest, DefaultConfigURLIsTheResourceFile) {
  ConfigLoader::setDefaultConfigURLForTesting(std::nullopt);
  EXPECT_EQ(ConfigLoader::defaultConfigPath(), std::nullopt);
  ConfigLoader::setDefaultConfigURLForTesting(CORVANE_DEFAULT_CONFIG);
  EXPECT_EQ(ConfigLoader::defaultConfigPath(), fs::path(CORVANE_DEFAULT_CONFIG));
}

TEST(PathsTest, HomeDirectoryIsHOME) {
  // HOME points to the temporary home while the tests run, which keeps them out of the user's own
  // ~/.config.
  EXPECT_EQ(homeDirectory(), testHome());
}

TEST(PathsTest, HomeDirectoryFallsBackToThePasswordDatabase) {
  // A copy, because the setenv calls below may change the storage that getenv points to. HOME must
  // be set at this point, as a string cannot be built from null.
  const std::string saved = std::getenv("HOME");
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
    if (empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    // An empty HOME is treated like an unset one: both must lead to an absolute path other than
    // the temporary home.
    const fs::path home = homeDirectory();
    EXPECT_TRUE(home.is_absolute()) << home;
    EXPECT_NE(home, testHome());
  }
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(PathsTest, ResourceDirectoryIsBesideTheExecutablesPrefix) {
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  // Two steps up from the executable give the prefix: /usr/local/bin/program leads to
  // /usr/local/share/corvane.
  EXPECT_EQ(resourceDirectory(), executable.parent_path().parent_path() / "share" / "corvane");
  // The build tree mirrors an installed prefix, so the default document is there too.
  EXPECT_TRUE(fs::is_regular_file(resourceDirectory() / "default.toml"));
}

}  // namespace
}  // namespace corvane
