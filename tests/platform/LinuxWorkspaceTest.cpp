#include "platform/linux/LinuxWorkspace.h"
#include "storage/AgentPresence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TempXdg.h"
#include "platform/RuntimeDirectory.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"
#include "platform/linux/Launcher.h"
#include "routing/FileOpener.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempXdg;
using testing::writeFile;

// A browser entry whose program records how it was started.
fs::path installRecorderEntry(const TempXdg& xdg, const std::string& id, const std::string& exec,
                              const std::string& extra = "") {
  const fs::path file = xdg.systemData1() / "applications" / (id + ".desktop");
  writeFile(file, "[Desktop Entry]\nType=Application\nName=Recorder\nIcon=rec-icon\nExec=" + exec +
                      "\n" + extra);
  return file;
}

TEST(LinuxWorkspaceTest, FindsEntriesAndIcons) {
  TempXdg xdg;
  const auto file = installRecorderEntry(xdg, "org.example.Web", "sh %u");
  writeFile(xdg.systemData1() / "applications/noicon.desktop",
            "[Desktop Entry]\nType=Application\nName=N\nExec=sh\n");
  // Installed means usable: an entry whose program is gone is not found.
  installRecorderEntry(xdg, "org.example.Gone", "no-such-browser-program %u");
  LinuxWorkspace workspace;
  EXPECT_EQ(workspace.entryPath("org.example.Web"), file);
  EXPECT_EQ(workspace.applicationIcon("org.example.Web"), "rec-icon");
  EXPECT_FALSE(workspace.applicationIcon("noicon"));
  EXPECT_FALSE(workspace.entryPath("org.example.Missing"));
  EXPECT_FALSE(workspace.applicationIcon("org.example.Missing"));
  EXPECT_FALSE(workspace.entryPath("org.example.Gone"));
}

TEST(LinuxWorkspaceTest, ListsInstalledApplicationsByTheNameTheirRecordsCarry) {
  TempXdg xdg;
  writeFile(xdg.dataHome() / "applications/org.example.Chat.desktop",
            "[Desktop Entry]\nType=Application\nName=Chat\nExec=sh\n");
  // The user's copy hides the system's, and a hidden entry is no application.
  writeFile(xdg.systemData1() / "applications/org.example.Chat.desktop",
            "[Desktop Entry]\nType=Application\nName=Old Chat\nExec=sh\n");
  writeFile(xdg.systemData1() / "applications/gone.desktop",
            "[Desktop Entry]\nType=Application\nName=Gone\nExec=sh\nHidden=true\n");
  writeFile(xdg.systemData2() / "applications/tools/mail.desktop",
            "[Desktop Entry]\nType=Application\nName=Mail\nExec=sh\n");
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& application : LinuxWorkspace().installedApplications()) {
    listed.emplace_back(application.desktopId, application.name);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"org.example.Chat", "Chat"},
                                                                      {"tools-mail", "Mail"}}));
}

TEST(LinuxWorkspaceTest, OpensLinksWithArgumentsBeforeTheLink) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "recorder";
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
    fs::remove_all(recorder.string() + ".record");
    testing::writeRecorder(recorder);
    const auto entry = installRecorderEntry(xdg, "rec", recorder.string() + c.exec,
                                            "Path=" + xdg.home().string() + "\n");
    LinuxWorkspace workspace;
    workspace.openLinks(entry, {link}, arguments);
    const auto record = testing::awaitRecord(recorder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, c.expected);
    EXPECT_EQ(record->cwd, xdg.home().string());
  }
}

TEST(LinuxWorkspaceTest, OpensFilesAsPathOrUri) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "recorder";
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
    LinuxWorkspace workspace;
    EXPECT_EQ(workspace.openFile(file, entry), std::nullopt);
    const auto record = testing::awaitRecord(recorder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, std::vector<std::string>{c.expected});
  }
}

TEST(LinuxWorkspaceTest, OpenFileReportsBrokenEntries) {
  TempXdg xdg;
  const auto file = xdg.home() / "f.txt";
  writeFile(file, "x");
  LinuxWorkspace workspace;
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
    const auto error = workspace.openFile(file, entry);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
  }
  EXPECT_TRUE(workspace.openFile(file, xdg.root() / "absent.desktop"));
}

TEST(LinuxWorkspaceTest, ListsRunningApplicationsOncePerEntry) {
  TempXdg xdg;
  const auto binary = xdg.bin() / "fakebrowser";
  fs::copy_file("/bin/sleep", binary);
  writeFile(xdg.dataHome() / "applications/fake-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake Browser\nIcon=fake\nExec=" +
                binary.string() + " %u\n");
  std::vector<pid_t> pids;
  xdg::reapChildrenInBackground();
  for (int i = 0; i < 2; ++i) {
    auto launched = xdg::launchDetached({binary.string(), "30"});
    ASSERT_TRUE(std::holds_alternative<pid_t>(launched));
    pids.push_back(std::get<pid_t>(launched));
  }
  LinuxWorkspace workspace;
  const auto apps = workspace.runningApplications();
  for (const pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    testing::processGone(pid);
  }
  const auto count = std::count_if(apps.begin(), apps.end(), [](const RunningApplication& app) {
    return app.desktopId == "fake-browser";
  });
  EXPECT_EQ(count, 1);
  const auto app = std::find_if(apps.begin(), apps.end(), [](const RunningApplication& a) {
    return a.desktopId == "fake-browser";
  });
  ASSERT_NE(app, apps.end());
  EXPECT_EQ(app->name, "Fake Browser");
  EXPECT_EQ(app->icon, "fake");
  // Fetched afresh: once the processes are gone, so is the application.
  const auto later = workspace.runningApplications();
  EXPECT_TRUE(std::none_of(later.begin(), later.end(), [](const RunningApplication& a) {
    return a.desktopId == "fake-browser";
  }));
}

TEST(LinuxWorkspaceTest, SetsDefaultBrowserKeepingOtherLines) {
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
  LinuxWorkspace workspace;
  EXPECT_EQ(workspace.setDefaultBrowser("corvane"), std::nullopt);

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
  EXPECT_EQ(readFile(xdg.configHome() / "gnome-mimeapps.list"),
            "[Default Applications]\n"
            "text/plain=editor.desktop\n"
            "[Removed Associations]\n"
            "text/html=other.desktop\n");
  EXPECT_FALSE(fs::exists(xdg.configHome() / "ubuntu-mimeapps.list"));
  EXPECT_FALSE(fs::exists(xdg.configHome() / "kdeglobals"));
}

TEST(LinuxWorkspaceTest, SetsDefaultBrowserFromScratchAndOnKde) {
  TempXdg xdg;
  xdg.setEnv("XDG_CURRENT_DESKTOP", "KDE");
  writeFile(xdg.configHome() / "kdeglobals", "[General]\nColorScheme=Breeze\n\n[KDE]\nx=1\n");
  LinuxWorkspace workspace;
  EXPECT_EQ(workspace.setDefaultBrowser("org.corvane.corvane-app"), std::nullopt);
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
  for (const char* bad : {"", "a/b", "a\nb", "x;y"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(workspace.setDefaultBrowser(bad));
  }
}

class LoginItemTest : public ::testing::Test {
 protected:
  fs::path autostart() const { return xdg_.configHome() / "autostart/org.corvane.agent.desktop"; }
  TempXdg xdg_;
};

TEST_F(LoginItemTest, WritesTheAutostartEntryOnceAndStartsTheAgent) {
  const auto agent = xdg_.bin() / "My Agent$1" / "corvane-agent";
  testing::writeRecorder(agent);
  LinuxWorkspace workspace(agent);
  ASSERT_EQ(workspace.registerAutostart(), std::nullopt);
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

  struct stat before {};
  ASSERT_EQ(::stat(autostart().c_str(), &before), 0);
  // Held lock: the agent runs, so it is not started again and the file stays as it is.
  const auto runtime = runtimeDirectory();
  ASSERT_TRUE(std::holds_alternative<fs::path>(runtime));
  const auto lockFile = std::get<fs::path>(runtime) / "agent.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  fs::remove_all(agent.string() + ".record");
  EXPECT_EQ(workspace.registerAutostart(), std::nullopt);
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(::stat(autostart().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an identical entry must not be rewritten";
  EXPECT_FALSE(testing::waitFor([&] { return fs::exists(agent.string() + ".record/done"); },
                                std::chrono::milliseconds(500)));
}

TEST_F(LoginItemTest, ReplacesAStaleEntryAndReportsAMissingAgent) {
  writeFile(autostart(), "[Desktop Entry]\nExec=/old/agent\nX-GNOME-Autostart-enabled=true\n");
  LinuxWorkspace workspace(xdg_.bin() / "corvane-agent");
  const auto error = workspace.registerAutostart();
  EXPECT_TRUE(error) << "the agent program does not exist";
  const std::string content = readFile(autostart());
  EXPECT_NE(content.find("Exec=" + (xdg_.bin() / "corvane-agent").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(content.find("X-GNOME"), std::string::npos);
}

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
    fs::remove_all(agent.string() + ".record");
    writeFile(autostart(), item.entry);
    LinuxWorkspace workspace(agent);
    EXPECT_EQ(workspace.registerAutostart(), std::nullopt);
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
  LinuxWorkspace workspace(agent, std::chrono::minutes(1));
  ASSERT_EQ(workspace.registerAutostart(), std::nullopt);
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
  const fs::path wants = userUnits / "graphical-session.target.wants/corvane-agent.service";
  struct Case {
    const char* name;
    bool installed;
    const char* mask;   // the user's unit file: a link to this, or none
    const char* entry;  // the autostart entry the user has, or none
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
    fs::remove_all(autostart());
    const fs::path agent = writeFakeAgent(xdg_.bin() / "prefix", true);
    EXPECT_EQ(LinuxWorkspace(agent).registerAutostart(), std::nullopt);
    writeFile(agent.string() + ".record/release", "");
    EXPECT_TRUE(fs::is_symlink(wants));
    writeFile(autostart(), "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(LinuxWorkspace(agent).registerAutostart(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(wants)) << "the unit stays enabled behind the user's back";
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
      fs::create_symlink(item.mask, userUnits / "corvane-agent.service");
    }
    if (item.entry) writeFile(autostart(), item.entry);
    LinuxWorkspace workspace(agent);
    EXPECT_EQ(workspace.registerAutostart(), std::nullopt);
    std::error_code error;
    const fs::path target = fs::read_symlink(wants, error);
    if (item.enabled) {
      EXPECT_EQ(target, xdg_.bin() / "prefix/lib/systemd/user/corvane-agent.service");
    } else {
      EXPECT_TRUE(error) << "enabled: " << target;
    }
    writeFile(agent.string() + ".record/release", "");
    const auto runtime = std::get<fs::path>(runtimeDirectory());
    EXPECT_TRUE(
        testing::waitFor([&] { return !readAgentPresence(runtime / "agent.lock").running; }));
  }
}

TEST(RuntimeDirectoryTest, CreatesAPrivateDirectory) {
  TempXdg xdg;
  const auto dir = runtimeDirectory();
  ASSERT_TRUE(std::holds_alternative<fs::path>(dir)) << std::get<std::string>(dir);
  EXPECT_EQ(std::get<fs::path>(dir), xdg.runtimeDir() / "corvane");
  struct stat info {};
  ASSERT_EQ(::lstat(std::get<fs::path>(dir).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Asked again, the same directory is fine.
  EXPECT_EQ(runtimeDirectory(), dir);
}

TEST(RuntimeDirectoryTest, RefusesUnsafeDirectories) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  } cases[] = {
      {"symlink",
       [](const fs::path& dir) {
         fs::create_directory(dir.parent_path() / "elsewhere");
         fs::permissions(dir.parent_path() / "elsewhere", fs::perms::owner_all,
                         fs::perm_options::replace);
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
       }},
      {"open to others",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all,
                         fs::perm_options::replace);
       }},
      {"a file", [](const fs::path& dir) { writeFile(dir, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempXdg xdg;
    c.prepare(xdg.runtimeDir() / "corvane");
    EXPECT_TRUE(std::holds_alternative<std::string>(runtimeDirectory()));
  }
}

TEST(LinuxWorkspaceTest, TerminateRunsTheInstalledHandler) {
  int calls = 0;
  setTerminateHandler([&calls] { ++calls; });
  LinuxWorkspace workspace;
  workspace.terminate();
  setTerminateHandler(nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(FileOpenerTest, ReportsTheFirstFailureInOrder) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "viewer";
  testing::writeRecorder(recorder);
  installRecorderEntry(xdg, "org.example.Viewer", recorder.string() + " %f");
  // Installed, yet it cannot start: its working folder does not exist.
  installRecorderEntry(xdg, "org.example.Broken", recorder.string() + " %f",
                       "Path=" + (xdg.root() / "no-such-folder").string() + "\n");
  // Not installed: its program is gone.
  installRecorderEntry(xdg, "org.example.Gone", (xdg.bin() / "gone").string() + " %f");
  const auto file = xdg.home() / ".corvane.log";
  const auto missing = (xdg.home() / "missing.log").string();
  writeFile(file, "log");
  LinuxWorkspace workspace;

  const struct {
    const char* name;
    std::string id;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"missing file and application", "org.example.Nothing", missing,
       "fileNotFound(" + missing + ")"},
      {"missing file", "org.example.Viewer", missing, "fileNotFound(" + missing + ")"},
      {"unknown application", "org.example.Nothing", file.string(),
       "applicationNotFound(org.example.Nothing)"},
      {"program gone", "org.example.Gone", file.string(), "applicationNotFound(org.example.Gone)"},
      {"program cannot start", "org.example.Broken", file.string(), std::nullopt},
      {"opened", "org.example.Viewer", file.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileOpener opener("Viewer", c.id, workspace, workspace);
    const auto error = opener.open(c.path, true);
    if (std::string(c.name) == "program cannot start") {
      ASSERT_TRUE(error);
      EXPECT_TRUE(std::holds_alternative<FileOpenError::WorkspaceOpenFailed>(error->error));
      EXPECT_TRUE(describe(*error).starts_with("workspaceOpenFailed(")) << describe(*error);
      continue;
    }
    EXPECT_EQ(error ? std::optional(describe(*error)) : std::nullopt, c.expected);
  }
  const auto record = testing::awaitRecord(recorder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv, std::vector<std::string>{file.string()});
}

}  // namespace
}  // namespace corvane
