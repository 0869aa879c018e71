/*
 * Checks that links and files reach the program of a desktop entry as intended, and that broken
 * entries are reported. Each launch test installs an entry whose Exec runs a recorder script,
 * opens something through `LinuxApplicationStarter`, and compares the recorded arguments. The last
 * test covers the terminate handler, which is held outside the starter object.
 */
#include "platform/linux/LinuxApplicationStarter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempXdg.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::installRecorderEntry;
using testing::TempXdg;
using testing::writeFile;

TEST(LinuxApplicationStarterTest, OpensLinksWithArgumentsBeforeTheLink) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "recorder";
  // Mixes a space, both kinds of quotes, shell characters and a newline, so any splitting, quoting
  // or shell step on the way would alter it.
  const std::string link = "https://example.org/a b?q=\"x\"&y=$(id);`z`%20'\n";
  const std::vector<std::string> arguments = {"--profile", "Work Profile", "$HOME;&|"};
  const struct {
    const char* exec;
    std::vector<std::string> expected;
  } cases[] = {
      {" --new-window %U --tail",
       {"--new-window", arguments[0], arguments[1], arguments[2], link, "--tail"}},
      {" --tail", {"--tail", arguments[0], arguments[1], arguments[2], link}},
      {" %f", {arguments[0], arguments[1], arguments[2], link}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    // Every case uses the same recorder path. A record left by the previous case would satisfy
    // `awaitRecord` at once and be compared with the wrong expectation.
    fs::remove_all(recorder.string() + ".record");
    testing::writeRecorder(recorder);
    // The Exec suffix starts with a space, as it is joined directly to the recorder's path. The
    // Path key sets the working directory that is checked below.
    const auto entry = installRecorderEntry(xdg, "rec", recorder.string() + c.exec,
                                            "Path=" + xdg.home().string() + "\n");
    LinuxApplicationStarter starter;
    starter.openLinks(entry, {link}, arguments);
    const auto record = testing::awaitRecord(recorder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, c.expected);
    EXPECT_EQ(record->cwd, xdg.home().string());
  }
}

TEST(LinuxApplicationStarterTest, OpensFilesAsPathOrUri) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "recorder";
  // The name has a space and a percent sign, which must stay as they are for %f but become %20 and
  // %25 in the URI for %u.
  const auto file = xdg.home() / "my notes %.txt";
  writeFile(file, "text");
  const struct {
    const char* code;
    std::string expected;
  } cases[] = {
      {"%f", file.string()},
      {"%u", "file://" + xdg.home().string() + "/my%20notes%20%25.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fs::remove_all(recorder.string() + ".record");
    testing::writeRecorder(recorder);
    const auto entry = installRecorderEntry(xdg, "rec", recorder.string() + " " + c.code);
    LinuxApplicationStarter starter;
    EXPECT_EQ(starter.openFile(file, entry), std::nullopt);
    const auto record = testing::awaitRecord(recorder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, std::vector<std::string>{c.expected});
  }
}

TEST(LinuxApplicationStarterTest, OpenFileReportsBrokenEntries) {
  TempXdg xdg;
  const auto file = xdg.home() / "f.txt";
  writeFile(file, "x");
  LinuxApplicationStarter starter;
  // The three cases fail at different points: the first line parses but its program is not found,
  // the second has an unclosed quote, and the third has no Exec key. Each must return a message.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"missing program", "[Desktop Entry]\nExec=no-such-program-anywhere %f\n"},
      {"invalid exec", "[Desktop Entry]\nExec=prog \"open\n"},
      {"no exec", "[Desktop Entry]\nName=x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = xdg.root() / "broken.desktop";
    writeFile(entry, c.content);
    const auto error = starter.openFile(file, entry);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
  }
  // An entry file that does not exist is an error too.
  EXPECT_TRUE(starter.openFile(file, xdg.root() / "absent.desktop"));
}

TEST(LinuxApplicationStarterTest, TerminateRunsTheInstalledHandler) {
  int calls = 0;
  setTerminateHandler([&calls] { ++calls; });
  LinuxApplicationStarter starter;
  starter.terminate();
  // The handler refers to the local `calls`, so it has to be removed before this function returns.
  setTerminateHandler(nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace corvane
