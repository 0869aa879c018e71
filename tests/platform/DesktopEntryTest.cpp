/*
 * Pins down how desktop files are read, found and listed: unescaping, groups and repeated keys,
 * localized names, the order of the application folders, and when an entry counts as installed.
 * Each test writes its files below a temporary root and then calls the reader. Folders, locale and
 * PATH come from the environment, so a test sets these before the call it checks. Where two
 * folders hold the same id, the expected path or name tells which copy was taken.
 */
#include "platform/linux/DesktopEntry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TempXdg.h"

namespace corvane::xdg {
namespace {

using testing::TempXdg;
using testing::writeFile;

// An entry whose program exists (sh, in every PATH), so that it counts as installed.
std::string entryText(const std::string& name, const std::string& extra = "") {
  // The extra text lands in the same group after the last key, and has to bring its own line ends.
  // The command is not run here; only its first word, sh, has to be found.
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=sh -c " + name + " %u\n" +
         extra;
}

TEST(DesktopEntryTest, UnescapesStringValues) {
  TempXdg xdg;
  const auto file = xdg.root() / "escapes.desktop";
  writeFile(file,
            "[Desktop Entry]\n"
            "Space=\\sleading\n"
            "Lines=one\\ntwo\\tthree\\rfour\n"
            "Backslash=a\\\\b\n"
            "List=a\\;b;c;\n"
            "Trailing=end\\\n");
  const auto entry = DesktopEntry::load(file, "escapes");
  ASSERT_TRUE(entry);
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"Space", " leading"}, {"Lines", "one\ntwo\tthree\rfour"},
      {"Backslash", "a\\b"}, {"List", "a\\;b;c;"},  // list escapes stay for the list reader
      {"Trailing", "end\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(entry->value(c.key), c.value);
  }
}

TEST(DesktopEntryTest, ReadsOnlyTheDesktopEntryGroupAndSkipsComments) {
  TempXdg xdg;
  const auto file = xdg.root() / "groups.desktop";
  // Of the two Exec lines the first counts. Blanks around the equals sign are dropped, but those
  // at the end of a value stay, so the name keeps its two trailing spaces. A key with a space in
  // it is ignored.
  writeFile(file,
            "# Name=Commented\n"
            "\n"
            "[Desktop Entry]\n"
            "  # Icon=commented-too\n"
            "Name = Spaced Name  \n"
            "Exec=first\n"
            "Exec=second\n"
            "not a key line\n"
            "Bad Key=x\n"
            "[Desktop Action new-window]\n"
            "Name=Action Name\n"
            "Icon=action-icon\n"
            "[Desktop Entry]\n"
            "Icon=from-repeated-group\n");
  const auto entry = DesktopEntry::load(file, "groups");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("Name"), "Spaced Name  ");
  EXPECT_EQ(entry->value("Exec"), "first");
  // Icon is set in a comment, in an action group and in a repeated Desktop Entry group, and none
  // of the three may count.
  EXPECT_FALSE(entry->value("Icon"));
  EXPECT_FALSE(entry->value("Bad Key"));
  EXPECT_EQ(entry->name(), "Spaced Name  ");
}

TEST(DesktopEntryTest, RejectsFilesWithoutTheGroup) {
  TempXdg xdg;
  writeFile(xdg.root() / "other.desktop", "[Something Else]\nName=x\n");
  // A file without the group and a file that does not exist give the same empty result.
  EXPECT_FALSE(DesktopEntry::load(xdg.root() / "other.desktop", "other"));
  EXPECT_FALSE(DesktopEntry::load(xdg.root() / "missing.desktop", "missing"));
}

TEST(DesktopEntryTest, LocalizesTheName) {
  TempXdg xdg;
  const auto file = xdg.root() / "l10n.desktop";
  writeFile(file,
            "[Desktop Entry]\n"
            "Name=Browser\n"
            "Name[de]=Netz\n"
            "Name[de_AT]=Netz AT\n"
            "Name[sr@latin]=Pregledac\n"
            "Name[sr_RS@latin]=Pregledac RS\n");
  const auto entry = DesktopEntry::load(file, "l10n");
  ASSERT_TRUE(entry);
  // The encoding is dropped before the keys are tried: sr_RS.UTF-8@latin finds Name[sr_RS@latin].
  // With no key for sr_ME@latin the country goes and Name[sr@latin] is used, just as de_DE falls
  // back to de. A locale without a key, such as fr_FR, gets the plain Name.
  const struct {
    const char* lang;
    const char* name;
  } cases[] = {
      {"de_DE.UTF-8", "Netz"},
      {"de_AT.UTF-8", "Netz AT"},
      {"de", "Netz"},
      {"sr_RS.UTF-8@latin", "Pregledac RS"},
      {"sr_ME@latin", "Pregledac"},
      {"fr_FR.UTF-8", "Browser"},
      {"C.UTF-8", "Browser"},
      {"", "Browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // The entry was loaded once, before the locale changes, so name() has to consult the
    // environment at each call.
    xdg.setEnv("LANG", std::string(c.lang));
    EXPECT_EQ(entry->name(), c.name);
  }
  // Each variable is set on top of the earlier ones, which stay in place, so every check shows the
  // new one overriding them.
  xdg.setEnv("LANG", "fr_FR.UTF-8");
  xdg.setEnv("LC_MESSAGES", "de_AT.UTF-8");
  EXPECT_EQ(entry->name(), "Netz AT") << "LC_MESSAGES comes before LANG";
  xdg.setEnv("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(entry->name(), "Netz") << "LC_ALL comes first";
}

TEST(DesktopEntryTest, ApplicationDirectoriesFollowTheEnvironment) {
  TempXdg xdg;
  // The list holds a relative path, which must be ignored, and the data home, which must not
  // appear twice. The data home comes first in the result although the variable names it third,
  // and the trailing slash leaves no trace.
  xdg.setEnv("XDG_DATA_DIRS", xdg.systemData1().string() + ":relative/ignored:" +
                                  xdg.dataHome().string() + ":" + xdg.systemData2().string() + "/");
  const std::vector<std::filesystem::path> expected = {xdg.dataHome() / "applications",
                                                       xdg.systemData1() / "applications",
                                                       xdg.systemData2() / "applications"};
  EXPECT_EQ(applicationDirectories(), expected);

  // With both variables unset, the data home is derived from HOME and the system folders are the
  // standard two.
  xdg.setEnv("XDG_DATA_HOME", std::nullopt);
  xdg.setEnv("XDG_DATA_DIRS", std::nullopt);
  const std::vector<std::filesystem::path> defaults = {xdg.home() / ".local/share/applications",
                                                       "/usr/local/share/applications",
                                                       "/usr/share/applications"};
  EXPECT_EQ(applicationDirectories(), defaults);
}

TEST(DesktopEntryTest, FindsIdsByPrecedenceAndSubfolder) {
  TempXdg xdg;
  const auto home = xdg.dataHome() / "applications";
  const auto sys1 = xdg.systemData1() / "applications";
  const auto sys2 = xdg.systemData2() / "applications";
  writeFile(sys2 / "alpha.desktop", entryText("alpha"));
  writeFile(sys1 / "alpha.desktop", entryText("alpha"));
  writeFile(sys2 / "beta.desktop", entryText("beta"));
  writeFile(home / "beta.desktop", entryText("beta"));
  writeFile(sys2 / "vendor/gamma.desktop", entryText("gamma"));
  writeFile(sys1 / "org.example.Web-Browser.desktop", entryText("web"));
  writeFile(sys2 / "deep/er/thing.desktop", entryText("thing"));
  // Hidden masks the id, also the copy of lower precedence.
  writeFile(home / "delta.desktop", entryText("delta", "Hidden=true\n"));
  writeFile(sys1 / "delta.desktop", entryText("delta"));
  writeFile(sys1 / "nodisplay.desktop", entryText("nodisplay", "NoDisplay=true\n"));
  // An entry whose program is gone gives way to the next, as in GIO.
  writeFile(home / "epsilon.desktop", entryText("epsilon", "TryExec=no-such-program\n"));
  writeFile(sys2 / "epsilon.desktop", entryText("epsilon"));
  // Unlike epsilon, zeta has no second copy to give way to, so nothing is found.
  writeFile(home / "zeta.desktop", entryText("zeta", "TryExec=no-such-program\n"));

  // A dash in an id may stand for a folder or for itself: vendor-gamma is vendor/gamma.desktop,
  // while org.example.Web-Browser is a plain file name. The bare gamma must not reach into the
  // subfolder. NoDisplay does not stop a lookup by id. The last two ids would climb out of the
  // applications folder, the second once its dashes become slashes, and must find nothing.
  const struct {
    const char* id;
    std::optional<std::filesystem::path> file;
  } cases[] = {
      {"alpha", sys1 / "alpha.desktop"},
      {"beta", home / "beta.desktop"},
      {"vendor-gamma", sys2 / "vendor/gamma.desktop"},
      {"gamma", std::nullopt},
      {"org.example.Web-Browser", sys1 / "org.example.Web-Browser.desktop"},
      {"deep-er-thing", sys2 / "deep/er/thing.desktop"},
      {"delta", std::nullopt},
      {"nodisplay", sys1 / "nodisplay.desktop"},
      {"epsilon", sys2 / "epsilon.desktop"},
      {"zeta", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {"../system1/applications/alpha", std::nullopt},
      {"..-..-system1-applications-alpha", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(findDesktopEntry(c.id), c.file);
  }
}

TEST(DesktopEntryTest, IsUsableOnlyWhenItsProgramsAreExecutableFiles) {
  TempXdg xdg;
  const auto bin = xdg.bin();
  writeFile(bin / "browser", "#!/bin/sh\n", std::filesystem::perms::owner_all);
  writeFile(bin / "plain", "#!/bin/sh\n", std::filesystem::perms::owner_read);
  // A folder normally carries execute permission too, so a test of that permission alone would
  // accept it as a program.
  std::filesystem::create_directories(bin / "folder");
  // The temporary folder comes first, so the bare names browser and plain lead to the files made
  // above; gone is never created.
  xdg.setEnv("PATH", bin.string() + ":/usr/bin:/bin");
  const std::string browser = (bin / "browser").string();
  const std::string plain = (bin / "plain").string();
  const std::string gone = (bin / "gone").string();
  // Both keys have to pass: a TryExec that is present does not make up for an Exec whose program
  // is gone. An empty TryExec counts as none, whereas an empty Exec makes the entry unusable.
  const struct {
    const char* name;
    std::string keys;
    bool usable;
  } cases[] = {
      {"Exec name in PATH", "Exec=browser %u\n", true},
      {"Exec name not in PATH", "Exec=gone %u\n", false},
      {"Exec absolute", "Exec=" + browser + " %u\n", true},
      {"Exec absolute, missing", "Exec=" + gone + " %u\n", false},
      {"Exec absolute, not executable", "Exec=" + plain + " %u\n", false},
      {"Exec name in PATH, not executable", "Exec=plain %u\n", false},
      {"Exec a folder", "Exec=" + (bin / "folder").string() + " %u\n", false},
      {"Exec quoted, with arguments", "Exec=\"" + browser + "\" --new-window %U\n", true},
      {"Exec missing", "Name=x\n", false},
      {"Exec empty", "Exec=\n", false},
      {"Exec unparsable", "Exec=browser \"open\n", false},
      {"TryExec present", "TryExec=browser\nExec=browser %u\n", true},
      {"TryExec absolute", "TryExec=" + browser + "\nExec=browser %u\n", true},
      {"TryExec missing from PATH", "TryExec=gone\nExec=browser %u\n", false},
      {"TryExec absolute, missing", "TryExec=" + gone + "\nExec=browser %u\n", false},
      {"TryExec not executable", "TryExec=plain\nExec=browser %u\n", false},
      {"TryExec empty", "TryExec=\nExec=browser %u\n", true},
      {"TryExec present, Exec gone", "TryExec=browser\nExec=gone %u\n", false},
  };
  const auto applications = xdg.systemData1() / "applications";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the lookup of web below sees only the keys of the
    // current case.
    writeFile(applications / "web.desktop", "[Desktop Entry]\nType=Application\n" + c.keys);
    const auto entry = DesktopEntry::load(applications / "web.desktop", "web");
    // Loading has to succeed for unusable entries as well: whether a file can be read and whether
    // its program can be run are separate questions.
    ASSERT_TRUE(entry);
    const auto reason = entry->unusableReason();
    // No reason means usable. If the comparison fails, the reason is printed to show what was held
    // against the entry.
    EXPECT_EQ(!reason, c.usable) << reason.value_or("");
    if (reason) {
      EXPECT_FALSE(reason->empty());
    }
    // An unusable entry is not installed.
    EXPECT_EQ(findDesktopEntry("web").has_value(), c.usable);
  }
}

TEST(DesktopEntryTest, ListsEachVisibleIdOnce) {
  TempXdg xdg;
  const auto home = xdg.dataHome() / "applications";
  const auto sys1 = xdg.systemData1() / "applications";
  // The two copies differ in name, so the result shows that the one in the data home was listed.
  writeFile(home / "alpha.desktop", entryText("Alpha Home"));
  writeFile(sys1 / "alpha.desktop", entryText("Alpha System"));
  writeFile(home / "hidden.desktop", entryText("hidden", "Hidden=true\n"));
  writeFile(sys1 / "hidden.desktop", entryText("hidden"));
  writeFile(sys1 / "vendor/web.desktop", entryText("Web"));
  writeFile(sys1 / "quiet.desktop", entryText("Quiet", "NoDisplay=true\n"));
  writeFile(sys1 / "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
  // The content is a valid entry, so only the file name can keep it out of the list.
  writeFile(sys1 / "notes.txt", entryText("notes"));

  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : allDesktopEntries()) found.emplace_back(entry.id, entry.name());
  // Sorted because the order of the listing is not part of what is checked.
  std::sort(found.begin(), found.end());
  // quiet is listed despite NoDisplay. The hidden entry masks the system copy of the same id, and
  // the Link entry is no application.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"alpha", "Alpha Home"}, {"quiet", "Quiet"}, {"vendor-web", "Web"}};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace corvane::xdg
