#include "platform/linux/Launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "TempXdg.h"

namespace corvane::xdg {
namespace {

using testing::TempXdg;

TEST(LauncherTest, FindsProgramsInPath) {
  TempXdg xdg;
  const auto other = xdg.root() / "other";
  testing::writeFile(xdg.bin() / "tool", "#!/bin/sh\n", std::filesystem::perms::owner_all);
  testing::writeFile(other / "tool", "#!/bin/sh\n", std::filesystem::perms::owner_all);
  testing::writeFile(xdg.bin() / "plain", "not executable", std::filesystem::perms::owner_read);
  std::filesystem::create_directories(xdg.bin() / "dir");
  xdg.setEnv("PATH", "relative:" + xdg.bin().string() + ":" + other.string());

  EXPECT_EQ(findProgram("tool"), xdg.bin() / "tool");
  EXPECT_EQ(findProgram((other / "tool").string()), other / "tool");
  EXPECT_FALSE(findProgram("plain"));
  EXPECT_FALSE(findProgram("dir"));
  EXPECT_FALSE(findProgram("missing"));
  EXPECT_FALSE(findProgram(""));
}

TEST(LauncherTest, StartsDetachedWithCleanDescriptorsAndIsReaped) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "recorder";
  testing::writeRecorder(recorder);
  // A descriptor without close-on-exec, as a careless library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);

  const std::vector<std::string> argv = {recorder.string(), "one", "two words", "", "$x;`y`"};
  auto launched = launchDetached(argv, xdg.home());
  ::close(leaked);
  ASSERT_TRUE(std::holds_alternative<pid_t>(launched)) << std::get<LaunchError>(launched).message;

  const auto record = testing::awaitRecord(recorder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv, std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_EQ(record->fds, std::vector<std::string>{}) << "only 0-2 may be inherited";
  EXPECT_EQ(record->stdinTarget, "/dev/null");
  EXPECT_EQ(record->cwd, xdg.home().string());
  EXPECT_EQ(record->session, "leader");
  EXPECT_EQ(record->blockedSignals, "0000000000000000");

  // Started before the process chose to stay, and after: both are reaped.
  reapChildrenInBackground();
  EXPECT_TRUE(testing::processGone(std::get<pid_t>(launched))) << "left as a zombie";
  auto later = launchDetached({"/bin/true"});
  ASSERT_TRUE(std::holds_alternative<pid_t>(later)) << std::get<LaunchError>(later).message;
  EXPECT_TRUE(testing::processGone(std::get<pid_t>(later))) << "left as a zombie";
}

TEST(LauncherTest, ReportsFailures) {
  TempXdg xdg;
  xdg.setEnv("PATH", xdg.bin().string());
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"unknown program", {"no-such-browser"}, std::nullopt},
      {"missing working directory", {"/bin/true"}, xdg.root() / "nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto launched = launchDetached(c.argv, c.cwd);
    ASSERT_TRUE(std::holds_alternative<LaunchError>(launched));
    EXPECT_FALSE(std::get<LaunchError>(launched).message.empty());
  }
}

}  // namespace
}  // namespace corvane::xdg
