#include "config/ConfigWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TestHome.h"
#include "config/ConfigLoader.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Reason = ConfigEditError::Reason;
using testing::readFile;
using testing::testHome;

const std::string kDocument =
    "# Corvane\n"
    "logLevel = \"debug\"\n"
    "\n"
    "# Firefox, for work\n"
    "[[browsers]]\n"
    "name = \"firefox\"\n"
    "\n"
    "[[browsers]]\n"
    "name = \"chromium\"\n"
    "domains = [\"a.example\"] # mine\n";

const AppendString kRemember{ConfigKeyPath::browser(1, "domains"), "new.example"};

/// kDocument with kRemember made.
const std::string kRemembered =
    "# Corvane\n"
    "logLevel = \"debug\"\n"
    "\n"
    "# Firefox, for work\n"
    "[[browsers]]\n"
    "name = \"firefox\"\n"
    "\n"
    "[[browsers]]\n"
    "name = \"chromium\"\n"
    "domains = [\"a.example\", \"new.example\"] # mine\n";

void writeFile(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms(0600)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(file, mode);
}

fs::perms modeOf(const fs::path& file) {
  return fs::status(file).permissions();
}

/// The names in a folder, sorted: what an edit leaves there.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The configuration in the temporary home; each test starts without ~/.config.
class ConfigWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(testHome() / ".config"); }
  void TearDown() override {
    fs::remove_all(testHome() / ".config");
    fs::remove_all(testHome() / "dotfiles");
  }

  const fs::path configFile = ConfigLoader::configFilePath();
  const fs::path folder = configFile.parent_path();
  const fs::path backup = ConfigWriter::backupPath(configFile);
};

TEST_F(ConfigWriterTest, TheBackupIsBesideTheFile) {
  EXPECT_EQ(backup, testHome() / ".config" / "corvane" / ".corvane.toml.bak");
}

TEST_F(ConfigWriterTest, WritesTheEditWithTheFilesModeAndKeepsTheReplacedText) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::remove_all(folder);
    writeFile(configFile, kDocument, mode);
    ConfigWriter writer(configFile);

    EXPECT_EQ(writer.apply(kRemember), std::nullopt);
    EXPECT_EQ(readFile(configFile), kRemembered);
    EXPECT_EQ(modeOf(configFile), mode);
    EXPECT_EQ(readFile(backup), kDocument);
    EXPECT_EQ(modeOf(backup), mode);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".corvane.toml", ".corvane.toml.bak"}));

    // The next edit starts from what this one wrote, and keeps that as the backup.
    EXPECT_EQ(writer.apply(SetKey{ConfigKeyPath::setting("logLevel"), std::string("info")}),
              std::nullopt);
    std::string expected = kRemembered;
    expected.replace(expected.find("debug"), 5, "info");
    EXPECT_EQ(readFile(configFile), expected);
    EXPECT_EQ(readFile(backup), kRemembered);
  }
}

TEST_F(ConfigWriterTest, AnEditThatChangesNothingWritesNothing) {
  writeFile(configFile, kDocument);
  ConfigWriter writer(configFile);
  EXPECT_EQ(writer.apply(RemoveKey{ConfigKeyPath::browser(0, "hidden")}), std::nullopt);
  EXPECT_EQ(readFile(configFile), kDocument);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{".corvane.toml"});
}

TEST_F(ConfigWriterTest, WritesThroughASymbolicLink) {
  // The configuration kept with the user's dotfiles, linked into place.
  const fs::path dotfiles = testHome() / "dotfiles";
  const fs::path target = dotfiles / "corvane.toml";
  writeFile(target, kDocument);
  fs::create_directories(folder);
  const fs::path link = "../../dotfiles/corvane.toml";
  fs::create_symlink(link, configFile);

  ConfigWriter writer(configFile);
  EXPECT_EQ(writer.apply(kRemember), std::nullopt);
  ASSERT_TRUE(fs::is_symlink(configFile));
  EXPECT_EQ(fs::read_symlink(configFile), link);
  EXPECT_EQ(readFile(target), kRemembered);
  EXPECT_EQ(modeOf(target), fs::perms(0600));
  EXPECT_EQ(namesIn(dotfiles), std::vector<std::string>{"corvane.toml"});
  // The backup goes where the configuration is looked for, not into the user's dotfiles.
  EXPECT_FALSE(fs::is_symlink(backup));
  EXPECT_EQ(readFile(backup), kDocument);
}

struct ChangedOnDiskCase {
  const char* what;
  /// What an editor saved after Corvane read the file.
  std::string saved;
  ConfigEdit edit;
  /// The file afterwards when the edit is made; none when it is refused.
  std::optional<std::string> expected;
  Reason reason = Reason::changedOnDisk;
  std::string says;
};

TEST_F(ConfigWriterTest, AFileSavedAfterItWasReadGetsTheEditInWhatItHoldsNow) {
  const std::string swapped =
      "[[browsers]]\nname = \"chromium\"\ndomains = [\"a.example\"]\n\n"
      "[[browsers]]\nname = \"firefox\"\n";
  const std::vector<ChangedOnDiskCase> cases = {
      {"a comment, a key and a browser added",
       "# Corvane, mine\n" + kDocument + "hidden = true\n\n[[browsers]]\nname = \"brave\"\n",
       kRemember,
       "# Corvane, mine\n" + kRemembered + "hidden = true\n\n[[browsers]]\nname = \"brave\"\n",
       {},
       ""},
      {"the entries swapped: the edit would go into another entry", swapped, kRemember,
       std::nullopt, Reason::changedOnDisk,
       "The file changed since Corvane read it, and browsers[1] is no longer the entry it was"},
      {"the entries swapped, and a setting set, which finds no entry by its place",
       swapped,
       SetKey{ConfigKeyPath::setting("pinningSeconds"), std::int64_t{30}},
       "pinningSeconds = 30\n\n" + swapped,
       {},
       ""},
      {"a broken line", kDocument + "hidden = \n", kRemember, std::nullopt, Reason::doesNotParse,
       configFile.string() + ":11:"},
      {"a key of the wrong type", kDocument + "hidden = 1\n", kRemember, std::nullopt,
       Reason::doesNotParse, "browsers[1].hidden"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove_all(folder);
    writeFile(configFile, kDocument);
    ConfigWriter writer(configFile);
    ASSERT_TRUE(std::holds_alternative<Config>(writer.read()));
    writeFile(configFile, test.saved);

    const auto error = writer.apply(test.edit);
    if (test.expected) {
      EXPECT_EQ(error, std::nullopt) << error->message();
      EXPECT_EQ(readFile(configFile), *test.expected);
      EXPECT_EQ(readFile(backup), test.saved);
    } else {
      ASSERT_NE(error, std::nullopt);
      EXPECT_EQ(error->reason, test.reason) << error->message();
      EXPECT_NE(error->message().find(test.says), std::string::npos) << error->message();
      EXPECT_EQ(readFile(configFile), test.saved);
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{".corvane.toml"});
    }
  }
}

TEST_F(ConfigWriterTest, ASaveWhileTheEditIsWrittenIsKeptAndTheEditMadeInIt) {
  writeFile(configFile, kDocument);
  ConfigWriter writer(configFile);
  bool saved = false;
  writer.setBeforeReplaceForTesting([&] {
    if (saved) return;
    saved = true;
    writeFile(configFile, "# saved meanwhile\n" + kDocument);
  });
  EXPECT_EQ(writer.apply(kRemember), std::nullopt);
  EXPECT_EQ(readFile(configFile), "# saved meanwhile\n" + kRemembered);
  EXPECT_EQ(readFile(backup), "# saved meanwhile\n" + kDocument);
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".corvane.toml", ".corvane.toml.bak"}));
}

TEST_F(ConfigWriterTest, AFileThatKeepsChangingIsLeftAsTheOtherProgramSavedIt) {
  writeFile(configFile, kDocument);
  ConfigWriter writer(configFile);
  int saves = 0;
  writer.setBeforeReplaceForTesting([&] {
    ++saves;
    writeFile(configFile, "# save " + std::to_string(saves) + "\n" + kDocument);
  });
  const auto error = writer.apply(kRemember);
  ASSERT_NE(error, std::nullopt);
  EXPECT_EQ(error->reason, Reason::changedOnDisk) << error->message();
  EXPECT_EQ(readFile(configFile), "# save " + std::to_string(saves) + "\n" + kDocument);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{".corvane.toml"});
}

struct UntouchedCase {
  const char* what;
  std::optional<std::string> text;
  Reason reason;
  std::string says;
};

TEST_F(ConfigWriterTest, AFileThatCannotBeEditedIsLeftUntouched) {
  const std::vector<UntouchedCase> cases = {
      {"a syntax error", "[[browsers]]\nname = \"a\nshortcut = \"a\"\n", Reason::doesNotParse,
       configFile.string() + ":2:"},
      {"browsers as an inline array",
       "browsers = [{ name = \"firefox\" }, { name = \"chromium\" }]\n", Reason::unsupportedForm,
       configFile.string() + ":1:12: `browsers` is written as an inline array"},
      {"no file", std::nullopt, Reason::unreadable, "No such file or directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (test.text) writeFile(configFile, *test.text);
    ConfigWriter writer(configFile);

    const auto error = writer.apply(kRemember);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->reason, test.reason) << error->message();
    EXPECT_NE(error->message().find(test.says), std::string::npos) << error->message();
    if (test.text) {
      EXPECT_EQ(readFile(configFile), *test.text);
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{".corvane.toml"});
    } else {
      EXPECT_TRUE(namesIn(folder).empty());
    }
  }
}

}  // namespace
}  // namespace corvane
