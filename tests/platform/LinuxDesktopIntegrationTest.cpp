#include "platform/linux/LinuxDesktopIntegration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <variant>

#include "TempXdg.h"
#include "platform/RuntimeDirectory.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"
#include "storage/AgentPresence.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempXdg;
using testing::writeFile;

// The existing http line is replaced where it stands, while the missing types are added at the end
// of the section, before the blank line. In Added Associations the entry moves to the front
// without a duplicate: `old.desktop;corvane.desktop;` becomes `corvane.desktop;old.desktop;`. The
// comment and the image/png lines stay untouched.
TEST(LinuxDesktopIntegrationTest, SetsDefaultBrowserKeepingOtherLines) {
  TempXdg xdg;
  xdg.setEnv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  writeFile(xdg.configHome() / "mimeapps.list",
            "# my associations\n"
            "[Default Applications]\n"
            "x-scheme-handler/http=old.desktop\n"
            "image/png=viewer.desktop\n"
            "\n"
            "[Added Associations]\n"
            "text/html=old.desktop;corvane.desktop;\n"
            "image/png=viewer.desktop;\n");
  writeFile(xdg.configHome() / "gnome-mimeapps.list",
            "[Default Applications]\n"
            "x-scheme-handler/https=old.desktop\n"
            "text/html=old.desktop\n"
            "text/plain=editor.desktop\n"
            "[Removed Associations]\n"
            "text/html=other.desktop\n");
  LinuxDesktopIntegration desktop;
  EXPECT_EQ(desktop.setDefaultBrowser("corvane"), std::nullopt);

  EXPECT_EQ(readFile(xdg.configHome() / "mimeapps.list"),
            "# my associations\n"
            "[Default Applications]\n"
            "x-scheme-handler/http=corvane.desktop\n"
            "image/png=viewer.desktop\n"
            "x-scheme-handler/https=corvane.desktop\n"
            "text/html=corvane.desktop\n"
            "\n"
            "[Added Associations]\n"
            "text/html=corvane.desktop;old.desktop;\n"
            "image/png=viewer.desktop;\n"
            "x-scheme-handler/http=corvane.desktop;\n"
            "x-scheme-handler/https=corvane.desktop;\n");
  // A list for one desktop takes precedence over the general one, so its old https and text/html
  // defaults would win if they stayed. Only the [Default Applications] lines are removed;
  // text/html under [Removed Associations] is left alone.
  EXPECT_EQ(readFile(xdg.configHome() / "gnome-mimeapps.list"),
            "[Default Applications]\n"
            "text/plain=editor.desktop\n"
            "[Removed Associations]\n"
            "text/html=other.desktop\n");
  // ubuntu is also named in XDG_CURRENT_DESKTOP, but a list that did not exist must not be created
  // for it. kdeglobals is not created either, as the desktop is not KDE.
  EXPECT_FALSE(fs::exists(xdg.configHome() / "ubuntu-mimeapps.list"));
  EXPECT_FALSE(fs::exists(xdg.configHome() / "kdeglobals"));
}

// Without a `mimeapps.list`, both sections are created with the three types in a fixed order. On
// KDE the browser is also named in kdeglobals, at the end of [General] and before the blank line,
// so that the key does not slip into the [KDE] group.
TEST(LinuxDesktopIntegrationTest, SetsDefaultBrowserFromScratchAndOnKde) {
  TempXdg xdg;
  xdg.setEnv("XDG_CURRENT_DESKTOP", "KDE");
  writeFile(xdg.configHome() / "kdeglobals", "[General]\nColorScheme=Breeze\n\n[KDE]\nx=1\n");
  LinuxDesktopIntegration desktop;
  EXPECT_EQ(desktop.setDefaultBrowser("org.corvane.corvane-app"), std::nullopt);
  EXPECT_EQ(readFile(xdg.configHome() / "mimeapps.list"),
            "[Default Applications]\n"
            "x-scheme-handler/http=org.corvane.corvane-app.desktop\n"
            "x-scheme-handler/https=org.corvane.corvane-app.desktop\n"
            "text/html=org.corvane.corvane-app.desktop\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/http=org.corvane.corvane-app.desktop;\n"
            "x-scheme-handler/https=org.corvane.corvane-app.desktop;\n"
            "text/html=org.corvane.corvane-app.desktop;\n");
  EXPECT_EQ(readFile(xdg.configHome() / "kdeglobals"),
            "[General]\nColorScheme=Breeze\nBrowserApplication=org.corvane.corvane-app.desktop\n"
            "\n[KDE]\nx=1\n");
  // These ids must be refused because they would damage what is written: a newline starts another
  // line in the file, a semicolon separates list items, and a slash does not belong in a desktop
  // id.
  for (const char* bad : {"", "a/b", "a\nb", "x;y"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(desktop.setDefaultBrowser(bad));
  }
}

class LoginItemTest : public ::testing::Test {
 protected:
  fs::path autostart() const { return xdg_.configHome() / "autostart/org.corvane.agent.desktop"; }
  TempXdg xdg_;
};

TEST_F(LoginItemTest, WritesTheAutostartEntryOnceAndStartsTheAgent) {
  // The dollar sign needs two layers of escaping. The Exec rules turn `$1` into `\$1`, and the
  // string rules of desktop files double that backslash, so the file holds `\\$1`. Loading the
  // entry undoes the outer layer and `ExecLine::parse` the inner one, which the checks below
  // follow step by step.
  const auto agent = xdg_.bin() / "My Agent$1" / "corvane-agent";
  testing::writeRecorder(agent);
  LinuxDesktopIntegration desktop(agent);
  ASSERT_EQ(desktop.registerAutostart(), std::nullopt);
  EXPECT_EQ(readFile(autostart()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvane Agent\n"
            "Exec=\"" +
                (xdg_.bin() / "My Agent\\\\$1" / "corvane-agent").string() +
                "\"\n"
                "NoDisplay=true\n"
                "X-systemd-skip=true\n");
  // The written Exec reads back as the agent's path.
  const auto entry = xdg::DesktopEntry::load(autostart(), "org.corvane.agent");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("Exec"),
            "\"" + (xdg_.bin() / "My Agent\\$1/corvane-agent").string() + "\"");
  const auto exec = xdg::ExecLine::parse(entry->value("Exec").value_or(""));
  ASSERT_TRUE(std::holds_alternative<xdg::ExecLine>(exec));
  EXPECT_EQ(std::get<xdg::ExecLine>(exec).program(), agent.string());
  ASSERT_TRUE(testing::awaitRecord(agent)) << "the agent was not started";

  // The state before the second call. The inode number is compared later, since a file replaced by
  // a new one would normally get another number even with identical text.
  struct stat before {};
  ASSERT_EQ(::stat(autostart().c_str(), &before), 0);
  // Held lock: the agent runs, so it is not started again and the file stays as it is.
  const auto runtime = runtimeDirectory();
  ASSERT_TRUE(std::holds_alternative<fs::path>(runtime));
  const auto lockFile = std::get<fs::path>(runtime) / "agent.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Holding the lock makes the test look like a running agent. It lasts until the descriptor is
  // closed, so it has to stay open during the second call.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Removes the record of the first start, so that a new one can only come from a second start.
  fs::remove_all(agent.string() + ".record");
  EXPECT_EQ(desktop.registerAutostart(), std::nullopt);
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(::stat(autostart().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an identical entry must not be rewritten";
  // Proving that nothing was started takes a wait, because a wrongly started agent would need a
  // moment to leave its record.
  EXPECT_FALSE(testing::waitFor([&] { return fs::exists(agent.string() + ".record/done"); },
                                std::chrono::milliseconds(500)));
}

// Writing the entry and starting the agent are separate results: the start fails because the
// program is missing, yet the new entry is on disk. The old one is replaced as a whole, so its
// X-GNOME key is gone as well. This path has no special characters, so Exec is written without
// quotes.
TEST_F(LoginItemTest, ReplacesAStaleEntryAndReportsAMissingAgent) {
  writeFile(autostart(), "[Desktop Entry]\nExec=/old/agent\nX-GNOME-Autostart-enabled=true\n");
  LinuxDesktopIntegration desktop(xdg_.bin() / "corvane-agent");
  const auto error = desktop.registerAutostart();
  EXPECT_TRUE(error) << "the agent program does not exist";
  const std::string content = readFile(autostart());
  EXPECT_NE(content.find("Exec=" + (xdg_.bin() / "corvane-agent").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(content.find("X-GNOME"), std::string::npos);
}

// Either Hidden=true or X-GNOME-Autostart-enabled=false counts as the user's decision. The call
// then succeeds but leaves the file exactly as it was and starts nothing. An entry with neither is
// replaced and the agent is started.
TEST_F(LoginItemTest, AnEntryTheUserSwitchedOffStaysOffAndTheAgentIsNotStarted) {
  const auto agent = xdg_.bin() / "corvane-agent";
  testing::writeRecorder(agent);
  struct Case {
    const char* entry;
    bool off;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/old/agent\nHidden=true\n", true},
      {"[Desktop Entry]\nExec=/old/agent\nX-GNOME-Autostart-enabled=false\n", true},
      {"[Desktop Entry]\nExec=/old/agent\nHidden=false\nX-GNOME-Autostart-enabled=true\n", false},
      // A key of another group says nothing about the entry.
      {"[Desktop Entry]\nExec=/old/agent\n[Other]\nHidden=true\n", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.entry);
    // The cases share one agent path, so the record of a case that started it would be mistaken
    // for a start in a later one.
    fs::remove_all(agent.string() + ".record");
    writeFile(autostart(), item.entry);
    LinuxDesktopIntegration desktop(agent);
    EXPECT_EQ(desktop.registerAutostart(), std::nullopt);
    if (item.off) {
      EXPECT_EQ(readFile(autostart()), item.entry);
      EXPECT_FALSE(testing::waitFor([&] { return fs::exists(agent.string() + ".record/done"); },
                                    std::chrono::milliseconds(300)))
          << "the agent was started";
    } else {
      EXPECT_NE(readFile(autostart()), item.entry);
      EXPECT_TRUE(testing::awaitRecord(agent)) << "the agent was not started";
    }
  }
}

/// A stand-in agent in a prefix of its own (bin/, lib/systemd/user/): records the targets of
/// its standard streams and its arguments, takes the agent's lock, says "starting", then after
/// a pause "watching", and ends once the test releases it.
fs::path writeFakeAgent(const fs::path& prefix, bool withUnit) {
  const fs::path agent = prefix / "bin" / "corvane-agent";
  // The script opens the lock file without creating it, so the file must exist before the agent is
  // started. Both states are written at offset 0, and since "starting" and "watching" are equally
  // long, the second covers the first completely. The final loop gives up after 500 rounds of 0.02
  // seconds, about ten seconds, so an agent that is never released still ends.
  writeFile(agent,
            "#!/usr/bin/env python3\n"
            "import fcntl, os, struct, sys, time\n"
            "out = sys.argv[0] + '.record'\n"
            "os.makedirs(out, exist_ok=True)\n"
            "with open(out + '/streams', 'w') as f:\n"
            "    f.write(' '.join(os.readlink('/proc/self/fd/%d' % fd) for fd in (0, 1, 2)))\n"
            "with open(out + '/argv', 'w') as f:\n"
            "    f.write(' '.join(sys.argv[1:]))\n"
            "lock = os.open(os.environ['XDG_RUNTIME_DIR'] + '/corvane/agent.lock', os.O_RDWR)\n"
            "fcntl.fcntl(lock, 37, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0))\n"
            "me = '00112233445566778899aabbccddeeff'\n"
            "os.pwrite(lock, (me + ' starting\\n').encode(), 0)\n"
            "time.sleep(0.2)\n"
            "os.pwrite(lock, (me + ' watching\\n').encode(), 0)\n"
            "for _ in range(500):\n"
            "    if os.path.exists(out + '/release'): break\n"
            "    time.sleep(0.02)\n",
            fs::perms::owner_all);
  // The unit sits in the same prefix as the program, where a lookup starting from the agent's own
  // path can find it.
  if (withUnit) {
    writeFile(prefix / "lib/systemd/user/corvane-agent.service",
              "[Service]\nExecStart=" + agent.string() + "\n");
  }
  return agent;
}

TEST_F(LoginItemTest, AnAgentStartedForALinkHasNoStreamOfTheCallerAndHasReportedOnReturn) {
  const fs::path agent = writeFakeAgent(xdg_.bin() / "prefix", false);
  const fs::path record = agent.string() + ".record";
  // A bound far above any start: the call returns when the agent reports, not at the bound.
  LinuxDesktopIntegration desktop(agent, std::chrono::minutes(1));
  ASSERT_EQ(desktop.registerAutostart(), std::nullopt);
  // Returned only once the agent said what it sees: the link about to be routed can use it.
  const auto runtime = runtimeDirectory();
  ASSERT_TRUE(std::holds_alternative<fs::path>(runtime));
  const auto presence = readAgentPresence(std::get<fs::path>(runtime) / "agent.lock");
  EXPECT_TRUE(presence.running);
  EXPECT_EQ(presence.status, AgentStatus::watching);
  EXPECT_EQ(readFile(record / "streams"), "/dev/null /dev/null /dev/null");
  EXPECT_EQ(readFile(record / "argv"), "--log");
  writeFile(record / "release", "");
  EXPECT_TRUE(testing::waitFor(
      [&] { return !readAgentPresence(std::get<fs::path>(runtime) / "agent.lock").running; }));
}

TEST_F(LoginItemTest, TheUnitInstalledBesideTheAgentIsEnabledUnlessMaskedOrSwitchedOff) {
  const fs::path userUnits = xdg_.configHome() / "systemd/user";
  // The unit counts as enabled when this link exists, which is how systemd ties a user unit to the
  // start of the graphical session.
  const fs::path wants = userUnits / "graphical-session.target.wants/corvane-agent.service";
  struct Case {
    const char* name;
    bool installed;
    const char* mask;   // the user's unit file: a link to this, or none
    const char* entry;  // the autostart entry the user has, or none
    // Whether the link in the `wants` folder is expected after the call.
    bool enabled;
  };
  const Case cases[] = {
      {"installed", true, nullptr, nullptr, true},
      {"not installed (a build without it)", false, nullptr, nullptr, false},
      {"masked", true, "/dev/null", nullptr, false},
      {"the autostart entry switched off", true, nullptr, "[Desktop Entry]\nHidden=true\n", false},
  };
  // Switched off after an earlier start enabled the unit: the link goes too.
  {
    // Two calls in a row: the first finds no autostart entry and enables the unit, the second
    // finds a switched-off entry and must take the link away again.
    fs::remove_all(autostart());
    const fs::path agent = writeFakeAgent(xdg_.bin() / "prefix", true);
    EXPECT_EQ(LinuxDesktopIntegration(agent).registerAutostart(), std::nullopt);
    writeFile(agent.string() + ".record/release", "");
    EXPECT_TRUE(fs::is_symlink(wants));
    writeFile(autostart(), "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(LinuxDesktopIntegration(agent).registerAutostart(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(wants)) << "the unit stays enabled behind the user's back";
    // Waits for the released agent to end, as one still holding the lock would look like a running
    // agent to the first case of the loop.
    const auto runtime = std::get<fs::path>(runtimeDirectory());
    EXPECT_TRUE(
        testing::waitFor([&] { return !readAgentPresence(runtime / "agent.lock").running; }));
  }
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    fs::remove_all(userUnits);
    fs::remove_all(autostart());
    fs::remove_all(xdg_.bin() / "prefix");
    const fs::path agent = writeFakeAgent(xdg_.bin() / "prefix", item.installed);
    if (item.mask) {
      fs::create_directories(userUnits);
      // A link to /dev/null under the unit's name in the user's folder is how systemd masks a
      // unit. Enabling it anyway would override that choice.
      fs::create_symlink(item.mask, userUnits / "corvane-agent.service");
    }
    if (item.entry) writeFile(autostart(), item.entry);
    LinuxDesktopIntegration desktop(agent);
    EXPECT_EQ(desktop.registerAutostart(), std::nullopt);
    // Reading the link reports a missing one through `error` instead of throwing, so a set error
    // is the sign that the unit is not enabled.
    std::error_code error;
    const fs::path target = fs::read_symlink(wants, error);
    if (item.enabled) {
      EXPECT_EQ(target, xdg_.bin() / "prefix/lib/systemd/user/corvane-agent.service");
    } else {
      EXPECT_TRUE(error) << "enabled: " << target;
    }
    // Written in every case, whether or not an agent was started. The wait below returns at once
    // when none is running, and otherwise keeps this agent from reaching into the next case.
    writeFile(agent.string() + ".record/release", "");
    const auto runtime = std::get<fs::path>(runtimeDirectory());
    EXPECT_TRUE(
        testing::waitFor([&] { return !readAgentPresence(runtime / "agent.lock").running; }));
  }
}

}  // namespace
}  // namespace corvane
