#include "config/ConfigWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
#include "config/TOMLParser.h"

extern char** environ;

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

/// The names in a folder, sorted, but for the writers' lock file, which stays once made (a
/// lock file removed could be taken by two writers at once): what an edit leaves there.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == ".corvane.toml.lock") continue;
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

TEST_F(ConfigWriterTest, TheBackupAndTheLockAreBesideTheFile) {
  EXPECT_EQ(backup, testHome() / ".config" / "corvane" / ".corvane.toml.bak");
  EXPECT_EQ(ConfigWriter::lockPath(configFile),
            testHome() / ".config" / "corvane" / ".corvane.toml.lock");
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
    // The lock is for the user alone, whatever the file's mode.
    EXPECT_EQ(modeOf(ConfigWriter::lockPath(configFile)), fs::perms(0600));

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
  writer.setStepHookForTesting([&](WriteStep step) {
    if (saved || step != WriteStep::temporarySynced) return;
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
  writer.setStepHookForTesting([&](WriteStep step) {
    if (step != WriteStep::temporarySynced) return;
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

/// A writer in a process of its own (tests/helpers/ConfigWriterProcess.cpp), ended by its pid.
class WriterProcess {
 public:
  explicit WriterProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), CORVANE_CONFIG_WRITER);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  ~WriterProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  /// Waits for the process to end; its status as waitpid gives it.
  int wait() {
    int status = -1;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> hosts(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + ".example");
  return names;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ConfigWriterTest, TwoWritersAtOnceLoseNothingAndApplyNothingTwice) {
  // One process edits with what it read once, finding the file changed each time; the other
  // decides each edit on what the file holds under the lock. An editor saves once in between.
  constexpr int kEach = 30;
  writeFile(configFile, kDocument);
  WriterProcess appending({"append", configFile.string(), "a", std::to_string(kEach), "10"});
  WriterProcess remembering({"remember", configFile.string(), "b", std::to_string(kEach)});
  const int appended = appending.wait();
  const int remembered = remembering.wait();
  ASSERT_TRUE(WIFEXITED(appended) && WEXITSTATUS(appended) == 0) << appended;
  ASSERT_TRUE(WIFEXITED(remembered) && WEXITSTATUS(remembered) == 0) << remembered;

  const std::string text = readFile(configFile);
  Config config;
  ASSERT_NO_THROW(config = TOMLParser::parseText(text)) << text;
  ASSERT_EQ(config.browsers.size(), 2u);
  std::vector<std::string> domains =
      config.browsers[1].domains.value_or(std::vector<std::string>{});
  std::vector<std::string> expected = {"a.example"};
  for (const auto& prefix : {"a", "b"}) {
    const auto added = hosts(prefix, kEach);
    expected.insert(expected.end(), added.begin(), added.end());
  }
  std::sort(domains.begin(), domains.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(domains, expected);
  // What the editor saved came through every later edit, once; the user's comments too.
  EXPECT_EQ(occurrences(text, "# saved by an editor\n"), 1u) << text;
  EXPECT_TRUE(text.starts_with("# Corvane\nlogLevel = \"debug\"\n\n# Firefox, for work\n")) << text;
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".corvane.toml", ".corvane.toml.bak"}));
}

TEST_F(ConfigWriterTest, AWriterKilledAtAnyStepLeavesTheOldTextOrTheNewWhole) {
  const std::string killed = "killed.example";
  std::string withKilled = kDocument;
  withKilled.replace(withKilled.find("\"a.example\""), 11, "\"a.example\", \"" + killed + "\"");
  std::string thenRemembered = withKilled;
  thenRemembered.replace(thenRemembered.find(killed) + killed.size() + 1, 0, ", \"new.example\"");
  struct Step {
    WriteStep step;
    const char* what;
  };
  const std::vector<Step> steps = {
      {WriteStep::temporaryCreated, "the temporary file created"},
      {WriteStep::temporaryWritten, "the new text written into it"},
      {WriteStep::temporarySynced, "it synced"},
      {WriteStep::backupWritten, "the backup written"},
      {WriteStep::beforeRename, "just before the rename"},
      {WriteStep::afterRename, "just after the rename"},
  };
  for (const auto& [step, what] : steps) {
    SCOPED_TRACE(what);
    fs::remove_all(folder);
    writeFile(configFile, kDocument);
    WriterProcess writer(
        {"kill-at", configFile.string(), std::to_string(static_cast<int>(step)), killed});
    const int status = writer.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const bool renamed = step == WriteStep::afterRename;
    const std::string text = readFile(configFile);
    EXPECT_EQ(text, renamed ? withKilled : kDocument);
    EXPECT_NO_THROW(TOMLParser::parseText(text));
    if (step >= WriteStep::backupWritten) {
      EXPECT_EQ(readFile(backup), kDocument);
    }
    // Before the rename, the temporary file is left behind: what the next writer clears.
    const auto left = namesIn(folder);
    const auto temporaries = std::count_if(left.begin(), left.end(), [](const std::string& name) {
      return name.starts_with(".corvane.toml.tmp-");
    });
    EXPECT_EQ(temporaries, renamed ? 0 : 1);

    ConfigWriter next(configFile);
    EXPECT_EQ(next.apply(kRemember), std::nullopt);
    EXPECT_EQ(readFile(configFile), renamed ? thenRemembered : kRemembered);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".corvane.toml", ".corvane.toml.bak"}));
  }
}

TEST_F(ConfigWriterTest, OnlyTheTemporaryFilesOfItsOwnPatternAreCleared) {
  writeFile(configFile, kDocument);
  const std::vector<std::string> stale = {".corvane.toml.tmp-Ab12Cd",
                                          ".corvane.toml.bak.tmp-000000"};
  // The user's, or another program's: not of the pattern, or not a file.
  const std::vector<std::string> kept = {".corvane.toml.backup",      ".corvane.toml.tmp-mine",
                                         ".corvane.toml.tmp-Ab12Cd9", ".corvane.toml.tmp-Ab-2Cd",
                                         "corvane.toml.tmp-Ab12Cd",   ".corvane.toml.tmp-folder"};
  for (const auto& name : stale) writeFile(folder / name, "half");
  for (const auto& name : kept) {
    if (name.ends_with("folder")) {
      fs::create_directory(folder / name);
    } else {
      writeFile(folder / name, "mine");
    }
  }
  ConfigWriter writer(configFile);
  EXPECT_EQ(writer.apply(kRemember), std::nullopt);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {".corvane.toml", ".corvane.toml.bak"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(folder), expected);
}

TEST_F(ConfigWriterTest, AnUpdateIsDecidedOnWhatTheFileHoldsWhenItIsWritten) {
  writeFile(configFile, kDocument);
  ConfigWriter writer(configFile);
  ASSERT_TRUE(std::holds_alternative<Config>(writer.read()));
  const auto hasNew = [](const Config& config) {
    const auto& domains = config.browsers.at(1).domains;
    return domains && std::find(domains->begin(), domains->end(), "new.example") != domains->end();
  };
  int asked = 0;
  const auto rememberNew = [&](const Config& now) -> std::optional<ConfigEdit> {
    ++asked;
    if (hasNew(now)) return std::nullopt;
    return kRemember;
  };

  // Saved with the host after the writer read it: nothing is added twice.
  writeFile(configFile, kRemembered);
  EXPECT_EQ(writer.update(rememberNew), std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(readFile(configFile), kRemembered);

  // Saved with the host while the writer wrote it: asked again, and the save stands.
  writeFile(configFile, kDocument);
  asked = 0;
  writer.setStepHookForTesting([&](WriteStep step) {
    if (step == WriteStep::temporarySynced) writeFile(configFile, "# mine\n" + kRemembered);
  });
  EXPECT_EQ(writer.update(rememberNew), std::nullopt);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(readFile(configFile), "# mine\n" + kRemembered);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{".corvane.toml"});
}

}  // namespace
}  // namespace corvane
