/*
 * Runs the resolver against a scratch XDG tree, where tests write desktop entries into a user and
 * a system folder and then ask which application a window belongs to. The environment has to point
 * at that tree before a resolver is built, which the fixture's members see to. One test covers the
 * matching rules and the fallback to the window class. The others change files after the resolver
 * exists, to pin down when it reads the folders again and when it answers from what it has loaded.
 */
#include "ApplicationResolver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "AgentTestEnvironment.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The body holds just the keys that differ, as the group header and type are written here. The
// stream is a temporary, so the file is flushed and closed before the function returns and a
// resolver can read it whole.
void writeEntry(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << body;
}

class ApplicationResolverTest : public ::testing::Test {
 protected:
  // Members are initialised in the order declared, so this path must stay above the two variables
  // built from it.
  fs::path root_ = testing::freshDirectory("xdg");
  testing::ScopedEnv dataHome_{"XDG_DATA_HOME", (root_ / "home").string()};
  testing::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (root_ / "system").string()};

  fs::path userApps() const { return root_ / "home/applications"; }
  fs::path systemApps() const { return root_ / "system/applications"; }
};

xdg::WindowIdentity window(std::optional<std::string> instance, std::optional<std::string> klass,
                           std::optional<std::string> gtkId = std::nullopt) {
  xdg::WindowIdentity identity;
  identity.wmClassInstance = std::move(instance);
  identity.wmClassClass = std::move(klass);
  identity.gtkApplicationId = std::move(gtkId);
  return identity;
}

TEST_F(ApplicationResolverTest, NamesWindows) {
  writeEntry(userApps() / "org.example.Alpha.desktop",
             "Name=Alpha\nExec=alpha-app %u\nStartupWMClass=AlphaWin\n");
  writeEntry(systemApps() / "beta.desktop", "Name=Beta\nExec=beta-app\n");
  ApplicationResolver resolver;

  struct Case {
    const char* description;
    xdg::WindowIdentity identity;
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  // The second case gives the class "Whatever" and still expects Beta, so the GTK id finds the
  // entry without help from the class.
  const Case cases[] = {
      {"by StartupWMClass", window("alphawin", "AlphaWin"), "org.example.Alpha", "Alpha"},
      {"by _GTK_APPLICATION_ID", window("x", "Whatever", "beta"), "beta", "Beta"},
      {"no entry: the class names it", window("gamma", "GammaWin"), "GammaWin", "GammaWin"},
      {"no entry and no class", window(std::nullopt, std::nullopt), std::nullopt, std::nullopt},
      {"an empty class is no class", window("", ""), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const auto app = resolver.resolve(c.identity);
    EXPECT_EQ(app.desktopId, c.id);
    EXPECT_EQ(app.localizedName, c.name);
  }
}

TEST_F(ApplicationResolverTest, FindsAnEntryInstalledLater) {
  fs::create_directories(userApps());
  ApplicationResolver resolver;
  EXPECT_EQ(resolver.resolve(window("delta", "DeltaWin")).desktopId, "DeltaWin");

  // Coarse file-system clocks: make sure the folder's time moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeEntry(userApps() / "org.example.Delta.desktop",
             "Name=Delta\nExec=delta-app\nStartupWMClass=DeltaWin\n");
  const auto app = resolver.resolve(window("delta", "DeltaWin"));
  EXPECT_EQ(app.desktopId, "org.example.Delta");
  EXPECT_EQ(app.localizedName, "Delta");
}

TEST_F(ApplicationResolverTest, FindsAnEntryInstalledLaterInASubfolder) {
  // The sub-folder exists before the resolver does. Adding a file to it later moves the time of
  // "vendor" but not that of "applications", so checking the top folder alone would miss the new
  // entry.
  fs::create_directories(systemApps() / "vendor");
  ApplicationResolver resolver;
  EXPECT_EQ(resolver.resolve(window("eps", "EpsWin")).desktopId, "EpsWin");

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeEntry(systemApps() / "vendor/eps.desktop", "Name=Eps\nExec=eps\nStartupWMClass=EpsWin\n");
  // Desktop ids of sub-folders are joined with '-'.
  EXPECT_EQ(resolver.resolve(window("eps", "EpsWin")).desktopId, "vendor-eps");
}

TEST_F(ApplicationResolverTest, KeepsItsEntriesWhileNothingChanged) {
  writeEntry(userApps() / "org.example.Alpha.desktop",
             "Name=Alpha\nExec=alpha-app\nStartupWMClass=AlphaWin\n");
  // Built before the rewrite below: the answer "Alpha" further down depends on the entries having
  // been read by then.
  ApplicationResolver resolver;
  // Rewritten in place, the folder's time stays: the loaded entries still answer.
  const auto folderTime = fs::last_write_time(userApps());
  writeEntry(userApps() / "org.example.Alpha.desktop",
             "Name=Renamed\nExec=alpha-app\nStartupWMClass=AlphaWin\n");
  fs::last_write_time(userApps(), folderTime);
  EXPECT_EQ(resolver.resolve(window("a", "AlphaWin")).localizedName, "Alpha");
  // A miss must not cause a reload either, or the next lookup would answer "Renamed".
  EXPECT_EQ(resolver.resolve(window("z", "Unrelated")).desktopId, "Unrelated");
  EXPECT_EQ(resolver.resolve(window("a", "AlphaWin")).localizedName, "Alpha");
}

}  // namespace
}  // namespace corvane
