#include "platform/linux/LinuxApplications.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TempXdg.h"
#include "platform/linux/Launcher.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempXdg;
using testing::writeFile;

TEST(LinuxApplicationsTest, ListsInstalledApplicationsByTheNameTheirRecordsCarry) {
  TempXdg xdg;
  writeFile(xdg.dataHome() / "applications/org.example.Chat.desktop",
            "[Desktop Entry]\nType=Application\nName=Chat\nExec=sh\n");
  // The user's copy hides the system's, and a hidden entry is no application.
  writeFile(xdg.systemData1() / "applications/org.example.Chat.desktop",
            "[Desktop Entry]\nType=Application\nName=Old Chat\nExec=sh\n");
  writeFile(xdg.systemData1() / "applications/gone.desktop",
            "[Desktop Entry]\nType=Application\nName=Gone\nExec=sh\nHidden=true\n");
  // An entry in a sub-folder takes the folder into its id, so `tools/mail.desktop` is listed as
  // `tools-mail`.
  writeFile(xdg.systemData2() / "applications/tools/mail.desktop",
            "[Desktop Entry]\nType=Application\nName=Mail\nExec=sh\n");
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& application : LinuxApplications().installedApplications()) {
    listed.emplace_back(application.desktopId, application.name);
  }
  // Sorted because the test makes no demand on the order of the list.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"org.example.Chat", "Chat"},
                                                                      {"tools-mail", "Mail"}}));
}

// The entry routing finds for the id answers, by its MimeType: items compared without case,
// spaces around them ignored, a prefix or another scheme no match.
TEST(LinuxApplicationsTest, AnEntryHandlesTheSchemesItsMimeTypeDeclares) {
  TempXdg xdg;
  const auto entry = [](const std::string& extra) {
    return "[Desktop Entry]\nType=Application\nName=App\nExec=sh %U\n" + extra;
  };
  writeFile(xdg.dataHome() / "applications/us.zoom.Zoom.desktop",
            entry("MimeType=x-scheme-handler/zoommtg;X-Scheme-Handler/ZoomUS; "
                  "x-scheme-handler/tel ;\n"));
  // The user's copy hides the system's, whose MimeType is another.
  writeFile(xdg.systemData1() / "applications/us.zoom.Zoom.desktop",
            entry("MimeType=x-scheme-handler/spotify;\n"));
  writeFile(xdg.systemData1() / "applications/spotify_spotify.desktop",
            entry("MimeType=x-scheme-handler/spotify\n"));
  writeFile(xdg.systemData1() / "applications/plain.desktop", entry(""));
  const struct {
    const char* id;
    const char* scheme;
    bool handles;
  } cases[] = {
      {"us.zoom.Zoom", "zoommtg", true},    {"us.zoom.Zoom", "zoomus", true},
      {"us.zoom.Zoom", "tel", true},        {"us.zoom.Zoom", "zoom", false},
      {"us.zoom.Zoom", "spotify", false},   {"us.zoom.Zoom", "https", false},
      {"spotify_spotify", "spotify", true}, {"plain", "https", false},
      {"absent", "zoommtg", false},
  };
  const LinuxApplications applications;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.scheme);
    EXPECT_EQ(applications.handlesScheme(c.id, c.scheme), c.handles);
  }
}

TEST(LinuxApplicationsTest, ListsRunningApplicationsOncePerEntry) {
  TempXdg xdg;
  // A name of this run's own: a program of that name that another test runs at the same time
  // would be matched to the entry too.
  const auto binary = xdg.bin() / ("fakebrowser-" + std::to_string(::getpid()));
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
  LinuxApplications applications;
  const auto apps = applications.runningApplications();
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
  const auto later = applications.runningApplications();
  EXPECT_TRUE(std::none_of(later.begin(), later.end(), [](const RunningApplication& a) {
    return a.desktopId == "fake-browser";
  }));
}

}  // namespace
}  // namespace corvane
