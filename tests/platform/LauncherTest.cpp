/*
 * Checks program lookup, detached launching and the handling of startup tokens. The launch tests
 * start a recorder script and then wait for the record it leaves, which tells what the child
 * really received: arguments, descriptors, working directory, session and token variables. The
 * token tests first cover the two functions that work on a given environment array, then the token
 * state shared by the whole process. That state outlives a single test, so the test using it
 * clears it first.
 */
#include "platform/linux/Launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TempXdg.h"

namespace corvane::xdg {
namespace {

using testing::TempXdg;

// Two folders hold a `tool`, and the earlier one in PATH has to win; giving the full path reaches
// the other. `plain` lacks the execute permission and `dir` is a folder, so neither counts as a
// program although both names exist in a PATH folder. The search also has to get past the relative
// entry at the front.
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
  // Numbers 0 to 2 are the standard streams, which the child keeps. Only a higher number can prove
  // that an extra descriptor was closed.
  ASSERT_GE(leaked, 3);

  const std::vector<std::string> argv = {recorder.string(), "one", "two words", "", "$x;`y`"};
  auto launched = launchDetached(argv, xdg.home());
  ::close(leaked);
  // The streamed `std::get<LaunchError>` is evaluated only when the assertion fails, so it does
  // not throw when a pid is held.
  ASSERT_TRUE(std::holds_alternative<pid_t>(launched)) << std::get<LaunchError>(launched).message;

  // The launch returns without waiting for the program to finish, so the record has to be awaited
  // before it is read.
  const auto record = testing::awaitRecord(recorder);
  ASSERT_TRUE(record);
  // The record leaves out the program name, hence the comparison from the second element on. The
  // words with a space and with shell characters must arrive unchanged, which they would not if a
  // shell were in between.
  EXPECT_EQ(record->argv, std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_EQ(record->fds, std::vector<std::string>{}) << "only 0-2 may be inherited";
  EXPECT_EQ(record->stdinTarget, "/dev/null");
  EXPECT_EQ(record->cwd, xdg.home().string());
  // Being the leader of its own session detaches the child from the session and terminal of the
  // process that started it.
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
  // PATH holds just the empty temporary folder, so the unknown program cannot turn up on the host.
  // The last case names a program that does exist, which leaves the working directory as the only
  // reason to fail.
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

using Kind = StartupToken::Kind;

// A Wayland token wins over an X11 id whatever their order in the environment. An empty Wayland
// value does not count as a token, so the X11 id beside it is used. The name has to match right up
// to the equals sign, which is why XDG_ACTIVATION_TOKENS is ignored.
TEST(LauncherTest, FindsTheStartupTokenInTheEnvironment) {
  const struct {
    const char* name;
    std::vector<const char*> environment;
    std::optional<StartupToken> token;
  } cases[] = {
      {"none", {"PATH=/bin", "HOME=/h"}, std::nullopt},
      {"wayland",
       {"PATH=/bin", "XDG_ACTIVATION_TOKEN=abc-1"},
       StartupToken{Kind::wayland, "abc-1"}},
      {"x11", {"DESKTOP_STARTUP_ID=x_TIME5", "HOME=/h"}, StartupToken{Kind::x11, "x_TIME5"}},
      {"both: the Wayland one",
       {"DESKTOP_STARTUP_ID=x_TIME5", "XDG_ACTIVATION_TOKEN=abc-1"},
       StartupToken{Kind::wayland, "abc-1"}},
      {"empty value", {"XDG_ACTIVATION_TOKEN="}, std::nullopt},
      {"empty Wayland value beside an X11 id",
       {"XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID=y_TIME7"},
       StartupToken{Kind::x11, "y_TIME7"}},
      {"a longer name is another variable", {"XDG_ACTIVATION_TOKENS=abc"}, std::nullopt},
      {"a control character is no token", {"XDG_ACTIVATION_TOKEN=a\nb"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> environment = c.environment;
    // The function walks an array in the style of `environ`, which ends with a null pointer. The
    // case is copied first because the table is const.
    environment.push_back(nullptr);
    EXPECT_EQ(startupTokenIn(environment.data()), c.token);
  }
  EXPECT_EQ(startupTokenIn(nullptr), std::nullopt);
}

// Both old token variables are dropped in every case, even when the new token is of the other
// kind, so a child never sees a stale one. The other variables keep their order and the new token
// is added at the end. XDG_ACTIVATION_TOKEN_X stays, as it merely starts with the same text.
TEST(LauncherTest, LaunchEnvironmentCarriesOnlyTheGivenToken) {
  const std::vector<const char*> environment = {"PATH=/bin",
                                                "XDG_ACTIVATION_TOKEN=old",
                                                "HOME=/h",
                                                "DESKTOP_STARTUP_ID=old_TIME1",
                                                "XDG_ACTIVATION_TOKEN_X=kept",
                                                nullptr};
  const struct {
    const char* name;
    std::optional<StartupToken> token;
    std::vector<std::string> expected;
  } cases[] = {
      {"none", std::nullopt, {"PATH=/bin", "HOME=/h", "XDG_ACTIVATION_TOKEN_X=kept"}},
      {"wayland",
       StartupToken{Kind::wayland, "new"},
       {"PATH=/bin", "HOME=/h", "XDG_ACTIVATION_TOKEN_X=kept", "XDG_ACTIVATION_TOKEN=new"}},
      {"x11",
       StartupToken{Kind::x11, "new_TIME9"},
       {"PATH=/bin", "HOME=/h", "XDG_ACTIVATION_TOKEN_X=kept", "DESKTOP_STARTUP_ID=new_TIME9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchEnvironment(environment.data(), c.token), c.expected);
  }
}

// The process's token goes to one launch only; before Corvane hands on the token it was
// started with (the agent's start), launches carry none.
TEST(LauncherTest, EachTokenIsHandedOnOnce) {
  TempXdg xdg;
  xdg.setEnv("XDG_ACTIVATION_TOKEN", "inherited");
  xdg.setEnv("DESKTOP_STARTUP_ID", std::nullopt);
  auto& tokens = startupTokens();
  // Drops any token an earlier test in this process may have left waiting, so the first launch
  // below starts from a known state.
  tokens.handOn(std::nullopt);

  using Tokens = std::pair<std::optional<std::string>, std::optional<std::string>>;
  int launches = 0;
  // Starts one recorder and returns the two token variables it saw, the activation token first and
  // the startup id second. The counter gives every launch its own script and record, so the record
  // of an earlier launch cannot be read by mistake.
  auto launch = [&]() -> Tokens {
    const auto recorder = xdg.bin() / ("recorder-" + std::to_string(launches++));
    testing::writeRecorder(recorder);
    auto launched = launchDetached({recorder.string()});
    EXPECT_TRUE(std::holds_alternative<pid_t>(launched));
    const auto record = testing::awaitRecord(recorder);
    if (!record) {
      ADD_FAILURE() << "no record";
      return {};
    }
    return {record->activationToken, record->startupId};
  };

  EXPECT_EQ(launch(), Tokens()) << "before the inherited token is handed on";
  tokens.handOnInherited();
  EXPECT_EQ(launch(), Tokens("inherited", std::nullopt));
  EXPECT_EQ(launch(), Tokens()) << "spent";

  // An X11 token reaches the child only as DESKTOP_STARTUP_ID; the inherited Wayland token from
  // before must not come along.
  tokens.handOn(StartupToken{Kind::x11, "fresh_TIME42"});
  EXPECT_EQ(launch(), Tokens(std::nullopt, "fresh_TIME42"));
  EXPECT_EQ(launch(), Tokens()) << "spent";

  // A window that uses the token takes it; the launch after that gets none.
  tokens.handOnInherited();
  // `take` uses up the waiting token just as a launch does. The inherited token can be handed on a
  // second time here, so handing it on does not erase it.
  EXPECT_EQ(tokens.take(), (StartupToken{Kind::wayland, "inherited"}));
  EXPECT_EQ(tokens.take(), std::nullopt);
  EXPECT_EQ(launch(), Tokens());
}

}  // namespace
}  // namespace corvane::xdg
