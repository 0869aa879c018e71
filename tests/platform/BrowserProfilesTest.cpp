/*
 * Checks how browser profiles are found: which family and folder belong to a desktop entry, how
 * Chromium's Local State and Firefox's ini files are read from such a folder, and how the two
 * steps join when only a desktop id is given. The files are written below a temporary home, so
 * locations can be compared as whole paths. Missing or malformed files have to give an empty list,
 * while an entry of no known browser gives no answer at all.
 */
#include "platform/linux/BrowserProfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempXdg.h"
#include "platform/linux/LinuxApplications.h"

namespace corvane::xdg {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempXdg;
using testing::writeFile;

// The build has to define the macro. The fixtures are only read here and copied into a temporary
// home.
const fs::path kData = fs::path(CORVANE_TEST_DATA_DIR) / "profiles";

// What the Chromium fixture has to yield: name, folder and flag. The flag sits on Profile 1, so
// the folder called Default does not earn it by its name. The order matters as well: sorted as
// text, Profile 10 would come before Profile 3.
std::vector<BrowserProfile> fixtureChromiumProfiles() {
  return {{"Personal", "Default", false},
          {"Work", "Profile 1", true},
          {"Caf\u00e9 \"Bar\"", "Profile 3", false},
          {"Testing", "Profile 10", false}};
}

TEST(BrowserProfilesTest, ReadsChromiumLocalState) {
  TempXdg xdg;
  // The reader is given the folder that holds Local State, not the file itself, and the folder's
  // own name plays no part.
  writeFile(xdg.home() / "c/Local State", readFile(kData / "chromium-local-state.json"));
  EXPECT_EQ(readChromiumProfiles(xdg.home() / "c"), fixtureChromiumProfiles());
}

// The `profile` member is found by skipping the others unread: whatever they hold (quotes,
// backslashes and brackets in strings, nested `profile` keys, numbers, literals) must not
// mislead the skip.
TEST(BrowserProfilesTest, FindsTheProfileMemberAmongAnyOthers) {
  // The name holds an escaped quote, so finding the member is not enough; its value must also be
  // unescaped to A"B. The text ends in three closing braces, which the truncated case below cuts
  // off.
  const std::string profile = R"("profile": {"info_cache": {"Default": {"name": "A\"B"}}})";
  // Backslashes decide where a string ends. In "x\\" the two form one escaped backslash, so the
  // quote after them closes the string. In "x\" the quote is escaped, so the string runs on to the
  // quote before profile and the rest is no longer JSON. Broken text before or inside the member
  // gives no profiles, even where the name itself is complete.
  const struct {
    const char* name;
    std::string json;
    bool found;
  } cases[] = {
      {"alone", "{" + profile + "}", true},
      {"after strings with quotes and brackets", R"({"a": "x\"}{[", )" + profile + "}", true},
      {"after an even run of backslashes", R"({"a": "x\\", "b": "\\\"", )" + profile + "}",
       true},
      {"after containers, numbers and literals",
       R"({"a": [1, {"b": "]"}], "n": -1.5e3, "t": true, "z": null,)" "\n\t" + profile + "}",
       true},
      {"a nested profile first",
       R"({"legacy": {"profile": {"info_cache": {"X": {"name": "no"}}}}, )" + profile + "}",
       true},
      {"only nested", R"({"legacy": {"profile": {"info_cache": {"X": {"name": "no"}}}}})",
       false},
      {"an unterminated string before it", R"({"a": "x\", )" + profile + "}", false},
      {"a missing comma", R"({"a": 1 )" + profile + "}", false},
      {"truncated inside", "{" + profile.substr(0, profile.size() - 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempXdg xdg;
    writeFile(xdg.home() / "c/Local State", c.json);
    const auto profiles = readChromiumProfiles(xdg.home() / "c");
    // Nothing in this JSON singles out a profile, and the only one there is expected to carry the
    // flag.
    const std::vector<BrowserProfile> expected = {{"A\"B", "Default", true}};
    EXPECT_EQ(profiles, c.found ? expected : std::vector<BrowserProfile>());
  }
}

TEST(BrowserProfilesTest, ReadsFirefoxProfilesWithInstalls) {
  // The second case lists default first although its group comes second in the file, so the result
  // does not follow file order. In the third, ProfileX has no number and Profile0 no name, so both
  // drop out; Profile1 shows that carriage returns and blanks around key and value are stripped.
  // Its single profile stays unflagged, unlike a lone Chromium one.
  const struct {
    const char* name;
    bool installs;
    std::string profiles;
    std::vector<BrowserProfile> expected;
  } cases[] = {
      // The install's default, from installs.ini and profiles.ini alike, wins over Default=1.
      {"profiles.ini and installs.ini",
       true,
       readFile(kData / "firefox-profiles.ini"),
       {{"default-esr", "default-esr", true},
        {"default", "default", false},
        {"Work Mail", "Work Mail", false}}},
      {"an old profiles.ini alone",
       false,
       "[General]\nStartWithLastProfile=1\n\n[Profile1]\nName=work\nIsRelative=1\n"
       "Path=abc.work\n\n[Profile0]\nName=default\nIsRelative=1\nPath=xyz.default\nDefault=1\n",
       {{"default", "default", true}, {"work", "work", false}}},
      {"groups that are not profiles, and a profile without a name",
       false,
       "[ProfileX]\nName=odd\n[Profile0]\nPath=nameless\n[Profile1]\r\nName = spaced \r\n",
       {{"spaced", "spaced", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempXdg xdg;
    const fs::path directory = xdg.home() / ".mozilla/firefox";
    writeFile(directory / "profiles.ini", c.profiles);
    // Written only where the case asks for it, so the other cases show that profiles.ini is enough
    // by itself.
    if (c.installs) writeFile(directory / "installs.ini", readFile(kData / "firefox-installs.ini"));
    EXPECT_EQ(readFirefoxProfiles(directory), c.expected);
  }
}

TEST(BrowserProfilesTest, UnreadableFilesGiveNoProfiles) {
  // The text that is not JSON opens four objects and closes one. Its name could be read, but a
  // file cut short must count as unreadable as a whole.
  const struct {
    const char* name;
    std::optional<std::string> localState;
  } cases[] = {
      {"missing", std::nullopt},
      {"not JSON", "{\"profile\": {\"info_cache\": {\"Default\": {\"name\": \"A\"}"},
      {"not an object", "[1, 2]"},
      {"info_cache of another type", R"({"profile": {"info_cache": ["Default"]}})"},
      {"names of another type", R"({"profile": {"info_cache": {"Default": {"name": 3}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempXdg xdg;
    if (c.localState) writeFile(xdg.home() / "c/Local State", *c.localState);
    EXPECT_TRUE(readChromiumProfiles(xdg.home() / "c").empty());
    // The folder holds Local State at most, so for the Firefox reader profiles.ini is missing in
    // each case.
    EXPECT_TRUE(readFirefoxProfiles(xdg.home() / "c").empty());
  }
}

// The one table: by desktop id first, else by the program Exec runs, and where each kind of
// install keeps its profiles.
TEST(BrowserProfilesTest, FamilyAndLocationFromTheEntry) {
  // Where the id does not tell the kind of install, Exec has to. work-firefox runs flatpak with
  // org.mozilla.firefox, so its folder lies below .var/app/org.mozilla.firefox; the options before
  // the app id and the -P Work after it must not change that. my-firefox runs /snap/bin/firefox
  // and lands below snap/firefox/common. A leading env with its assignments is skipped, as for
  // brave.
  const struct {
    std::string id;
    std::string exec;
    std::optional<BrowserFamily> family;
    std::string location;  // under the temporary root; "config/" is $XDG_CONFIG_HOME
  } cases[] = {
      {"chromium", "/usr/bin/chromium %U", BrowserFamily::chromium, "home/.config/chromium"},
      {"org.chromium.Chromium",
       "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=chromium "
       "--file-forwarding org.chromium.Chromium @@u %U @@",
       BrowserFamily::chromium, "home/.var/app/org.chromium.Chromium/config/chromium"},
      {"com.brave.Browser", "/usr/bin/flatpak run com.brave.Browser %U", BrowserFamily::chromium,
       "home/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
      {"work-firefox", "flatpak run --command=firefox org.mozilla.firefox -P Work %u",
       BrowserFamily::firefox, "home/.var/app/org.mozilla.firefox/.mozilla/firefox"},
      {"chromium_chromium",
       "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/chromium_chromium.desktop "
       "/snap/bin/chromium %U",
       BrowserFamily::chromium, "home/snap/chromium/common/chromium"},
      {"my-firefox", "/snap/bin/firefox %u", BrowserFamily::firefox,
       "home/snap/firefox/common/.mozilla/firefox"},
      {"google-chrome", "/usr/bin/google-chrome-stable %U", BrowserFamily::chromium,
       "home/.config/google-chrome"},
      {"work-chrome", "/opt/google/chrome/google-chrome-stable --incognito %U",
       BrowserFamily::chromium, "home/.config/google-chrome"},
      {"brave", "env GDK_BACKEND=x11 brave-browser %U", BrowserFamily::chromium,
       "home/.config/BraveSoftware/Brave-Browser"},
      {"microsoft-edge", "/usr/bin/microsoft-edge-stable %U", BrowserFamily::chromium,
       "home/.config/microsoft-edge"},
      {"vivaldi-stable", "/usr/bin/vivaldi-stable %U", BrowserFamily::chromium,
       "home/.config/vivaldi"},
      {"opera", "opera %U", BrowserFamily::chromium, "home/.config/opera"},
      {"firefox-esr", "/usr/lib/firefox-esr/firefox-esr %u", BrowserFamily::firefox,
       "home/.mozilla/firefox"},
      {"firefox", "firefox %u", BrowserFamily::firefox, "home/.mozilla/firefox"},
      {"librewolf", "/usr/share/librewolf/librewolf %u", BrowserFamily::firefox,
       "home/.librewolf"},
      {"io.gitlab.librewolf-community", "/usr/bin/flatpak run io.gitlab.librewolf-community %u",
       BrowserFamily::firefox, "home/.var/app/io.gitlab.librewolf-community/.librewolf"},
      {"org.gnome.Epiphany", "epiphany %U", std::nullopt, ""},
      {"unknown-flatpak", "flatpak run org.example.Browser %U", std::nullopt, ""},
      {"no-exec", "", std::nullopt, ""},
  };
  // One temporary root serves all cases, because none of them writes a file: the location is
  // worked out without the browser's folder being there.
  TempXdg xdg;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    DesktopEntry entry;
    entry.id = c.id;
    // An empty string in the table means that the entry has no Exec key, not an empty one.
    if (!c.exec.empty()) entry.keys["Exec"] = c.exec;
    const auto home = profileHome(entry);
    // Past this line both optionals are set or neither is, which is what makes the two
    // dereferences below valid.
    ASSERT_EQ(home.has_value(), c.family.has_value());
    if (!home) continue;
    EXPECT_EQ(home->family, *c.family);
    EXPECT_EQ(home->location, xdg.root() / c.location);
  }
}

// The whole way, as routing asks: a desktop entry found by its id, then the browser's files.
TEST(BrowserProfilesTest, InstalledBrowsersByDesktopId) {
  TempXdg xdg;
  const fs::path program = xdg.bin() / "fake-browser";
  // The file must exist and be executable, since an entry whose program cannot be run does not
  // count as installed and would not be found by its id.
  writeFile(program, "#!/bin/sh\n", fs::perms::owner_all);
  const fs::path applications = xdg.dataHome() / "applications";
  // All entries run the same fake-browser, whose name points to no family, so the program cannot
  // tell the browsers apart.
  const auto install = [&](const std::string& id, const std::string& exec) {
    writeFile(applications / (id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + " %U\n");
  };
  // The program is not flatpak, yet the folder expected below is the one under .var/app.
  install("org.chromium.Chromium", program.string() + " org.chromium.Chromium");
  install("firefox-esr", program.string());
  install("vivaldi-stable", program.string());
  install("org.gnome.Epiphany", program.string());
  writeFile(xdg.home() / ".var/app/org.chromium.Chromium/config/chromium/Local State",
            readFile(kData / "chromium-local-state.json"));
  writeFile(xdg.home() / ".mozilla/firefox/profiles.ini", readFile(kData / "firefox-profiles.ini"));
  writeFile(xdg.home() / ".mozilla/firefox/installs.ini", readFile(kData / "firefox-installs.ini"));

  // Created once entries and profile files are in place, so the test holds whether they are read
  // now or on each call.
  const LinuxApplications desktopApplications;
  const auto chromium = desktopApplications.browserProfiles("org.chromium.Chromium");
  ASSERT_TRUE(chromium);
  EXPECT_EQ(chromium->family, BrowserFamily::chromium);
  EXPECT_EQ(chromium->location, xdg.home() / ".var/app/org.chromium.Chromium/config/chromium");
  EXPECT_EQ(chromium->profiles, fixtureChromiumProfiles());

  const auto firefox = desktopApplications.browserProfiles("firefox-esr");
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->family, BrowserFamily::firefox);
  // The size is asserted because the next line indexes the third profile.
  ASSERT_EQ(firefox->profiles.size(), 3u);
  EXPECT_EQ(firefox->profiles[2].name, "Work Mail");

  // A known browser never started yet: its family, and no profiles.
  const auto vivaldi = desktopApplications.browserProfiles("vivaldi-stable");
  ASSERT_TRUE(vivaldi);
  EXPECT_EQ(vivaldi->location, xdg.configHome() / "vivaldi");
  EXPECT_TRUE(vivaldi->profiles.empty());

  // An installed browser of no known family and an id that is not installed both give nullopt,
  // unlike vivaldi above, which gives a location with an empty list.
  EXPECT_EQ(desktopApplications.browserProfiles("org.gnome.Epiphany"), std::nullopt);
  EXPECT_EQ(desktopApplications.browserProfiles("not-installed"), std::nullopt);
}

}  // namespace
}  // namespace corvane::xdg
