#include "ui/WindowManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <chrono>
#include <optional>
#include <string>

#include "core/TestHome.h"
#include "ui/UiWorld.h"

namespace corvane::testing {
namespace {

// A window shown for a link takes the token waiting for the next launch, except while the link
// is still being routed: that window only shows progress, and the token may yet be the
// browser's.
TEST(WindowManagerTest, ShownWindowTakesTheTokenUnlessTheLinkIsStillRouted) {
  const struct {
    const char* name;
    bool openingLink;
    bool url;
    bool takesToken;
  } cases[] = {
      {"main window", false, false, true},
      {"progress while routing", true, false, false},
      {"picker with its link", true, true, true},
  };
  int database = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiWorld world({makeBrowser("firefox-esr", "f")},
                  testHome() / ("windows-" + std::to_string(++database) + ".sqlite3"));
    world.appState.setOpeningLink(c.openingLink);
    if (c.url) world.appState.setUrl(std::string("https://example.com/"));
    RecordingStartupTokens tokens;
    const xdg::StartupToken token{xdg::StartupToken::Kind::wayland, "from-the-desktop"};
    tokens.waiting = token;
    world.services.startupTokens = &tokens;
    UiServices::setCurrent(&world.services);

    QQuickWindow window;
    WindowManager::showWindows();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window.isVisible() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
    }
    UiServices::setCurrent(nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(tokens.waiting, c.takesToken ? std::nullopt : std::optional(token));
  }
}

}  // namespace
}  // namespace corvane::testing
