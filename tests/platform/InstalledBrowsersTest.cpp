/*
 * Checks which desktop entries count as installed web browsers and how that list becomes the first
 * configuration. The fixture fills temporary user and system application folders with entries that
 * differ in one respect each, then the tests call `installedWebBrowsers` and compare ids, names
 * and order. The second test sends the list through `ConfigLoader` to a file and reads it back.
 * The last one uses empty folders and expects the bundled default instead.
 */
#include "platform/linux/InstalledBrowsers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TempXdg.h"
#include "config/ConfigLoader.h"
#include "platform/linux/DesktopEntry.h"

namespace corvane::xdg {
namespace {

namespace fs = std::filesystem;
using testing::TempXdg;
using testing::writeFile;

// A complete key line with its newline, so it can be joined to other keys in the `extra` text of
// `entry`.
constexpr const char* kHttps = "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n";

// Appends ` %U` to `exec`, so callers pass only the program. `extra` comes last and has to consist
// of whole lines, since it lands in the same [Desktop Entry] group.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + " %U\n" + extra;
}

/// A desktop with browsers of every kind the first configuration must tell apart.
class InstalledBrowsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program must exist and be executable before the entries are judged, because most of them
    // name it. Entries naming it without a folder depend on the PATH set below, where its folder
    // comes first.
    const fs::path program = xdg.bin() / "fake-browser";
    writeFile(program, "#!/bin/sh\n", fs::perms::owner_all);
    xdg.setEnv("PATH", xdg.bin().string() + ":/usr/bin:/bin");
    const fs::path user = xdg.dataHome() / "applications";
    const fs::path system = xdg.systemData1() / "applications";
    const fs::path other = xdg.systemData2() / "applications";
    // The explicit `std::string(kHttps)` is needed where a literal stands on the left, as two
    // character pointers cannot be added. The `deleted` entry exists twice: the user's copy with
    // Hidden=true has to suppress the system one that would otherwise qualify.
    const struct {
      fs::path file;
      std::string text;
    } entries[] = {
        // Found in PATH, by an absolute path, and through a sub-folder's id.
        {system / "firefox-esr.desktop", entry("Firefox ESR", "fake-browser", kHttps)},
        {system / "chromium.desktop", entry("Chromium", program.string(), kHttps)},
        {system / "org" / "example-Browser.desktop", entry("Example", "fake-browser", kHttps)},
        // A TryExec that exists does not hide the entry.
        {other / "fox.desktop",
         entry("Fox", "fake-browser", "TryExec=fake-browser\n" + std::string(kHttps))},
        // Corvane itself, and entries that take no https links.
        {system / "org.corvane.corvane-app.desktop", entry("Corvane", "fake-browser", kHttps)},
        {system / "editor.desktop", entry("Editor", "fake-browser", "MimeType=text/plain;\n")},
        {system / "http-only.desktop",
         entry("Old", "fake-browser", "MimeType=x-scheme-handler/http;\n")},
        // Programs that are gone.
        {system / "removed.desktop", entry("Removed", "no-such-browser", kHttps)},
        {system / "removed-path.desktop", entry("Removed", "/nonexistent/browser", kHttps)},
        {system / "try-exec-gone.desktop",
         entry("Gone", "fake-browser", "TryExec=no-such-browser\n" + std::string(kHttps))},
        // Kept out of menus, deleted by the user, not an application.
        {system / "helper.desktop",
         entry("Helper", "fake-browser", "NoDisplay=true\n" + std::string(kHttps))},
        {system / "deleted.desktop", entry("Deleted", "fake-browser", kHttps)},
        {user / "deleted.desktop", entry("Deleted", "fake-browser", "Hidden=true\n")},
        {system / "link.desktop",
         "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com/\n" + std::string(kHttps)},
    };
    for (const auto& item : entries) writeFile(item.file, item.text);
  }

  TempXdg xdg;
};

TEST_F(InstalledBrowsersTest, ListsUsableHttpsHandlersButCorvane) {
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (const auto& browser : installedWebBrowsers()) {
    ids.push_back(browser.desktopId);
    names.push_back(browser.name);
  }
  // Order matters here: the entries of the first system folder come sorted by id, and `fox`
  // follows them because it lives in the second. The file `org/example-Browser.desktop` gets the
  // id `org-example-Browser`, with the folder separator turned into a dash.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"chromium", "firefox-esr", "org-example-Browser", "fox"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Chromium", "Firefox ESR", "Example", "Fox"}));
}

TEST_F(InstalledBrowsersTest, FirstConfigurationLoadsBackWithDistinctShortcuts) {
  const auto installed = installedWebBrowsers();
  ASSERT_EQ(installed.size(), 4u);
  ConfigLoader::createDefaultConfig(installed);
  EXPECT_EQ(ConfigLoader::configFilePath(), xdg.home() / ".config" / "corvane" / ".corvane.toml");
  const auto config = ConfigLoader::loadConfig();
  ASSERT_TRUE(config.has_value());
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(config->browsers.size(), installed.size());
  std::set<std::string> shortcuts;
  for (std::size_t i = 0; i < installed.size(); ++i) {
    SCOPED_TRACE(installed[i].desktopId);
    const Browser& browser = config->browsers[i];
    EXPECT_EQ(browser.name, installed[i].desktopId);
    // The entry it names is found again by the lookup that routing uses.
    EXPECT_TRUE(findDesktopEntry(browser.name).has_value());
    ASSERT_TRUE(browser.shortcut.has_value());
    EXPECT_TRUE(shortcuts.insert(*browser.shortcut).second) << *browser.shortcut;
  }
  // The set agrees with taking the first free letter of each display name: Chromium c, Firefox ESR
  // f, Example e, and Fox o because f is already used. It does not show which browser holds which
  // letter; the loop checks only that they differ.
  EXPECT_EQ(shortcuts, (std::set<std::string>{"c", "f", "e", "o"}));
}

// Does not use the fixture, whose SetUp would install browsers.
TEST(InstalledBrowsersEmptyTest, NothingFoundLeavesTheBundledDefault) {
  TempXdg xdg;
  EXPECT_TRUE(installedWebBrowsers().empty());
  // Fatal, because the path is dereferenced in the comparison below.
  ASSERT_TRUE(ConfigLoader::defaultConfigPath().has_value());
  ConfigLoader::createDefaultConfig(installedWebBrowsers());
  EXPECT_EQ(testing::readFile(ConfigLoader::configFilePath()),
            testing::readFile(*ConfigLoader::defaultConfigPath()));
}

}  // namespace
}  // namespace corvane::xdg
