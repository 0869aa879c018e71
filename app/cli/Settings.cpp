#include "cli/Settings.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AppState.h"
#include "Log.h"
#include "config/BrowsersModel.h"
#include "config/ConfigLoader.h"
#include "platform/GLibDispatcher.h"
#include "platform/UiLibrary.h"
#include "platform/linux/InstalledBrowsers.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/LinuxWorkspace.h"
#include "storage/Storage.h"

namespace corvane {

namespace {

// The window edits the file, so a first start writes the first configuration as a launch
// would; a file that does not parse is left alone, and the window says why.
std::optional<Config> configForWindow() {
  if (!ConfigLoader::configExists()) {
    try {
      ConfigLoader::createDefaultConfig(xdg::installedWebBrowsers());
      Log::shared().log(
          "Wrote the first configuration to " + ConfigLoader::configFilePath().string(),
          Log::Level::notice);
    } catch (const std::exception& error) {
      Log::shared().log(std::string("Failed to copy default config: ") + error.what(),
                        Log::Level::error);
    }
  }
  return ConfigLoader::loadConfig();
}

}  // namespace

int runSettings(int& argc, char** argv) {
  // What the window reads of the running program; a broken file leaves an empty one, since
  // the window reads the file itself and shows why it does not parse.
  const std::optional<Config> loaded = configForWindow();
  auto config = std::make_shared<const Config>(loaded.value_or(Config{}));
  if (loaded) Log::shared().setLevelName(config->logLevel);
  LinuxWorkspace workspace;
  BrowsersModel browsers(config->browsers, config, workspace);
  AppState appState(config, browsers);
  // A file opened in an editor gets this process's token, as a launch's browser would.
  xdg::startupTokens().handOnInherited();
  GLibDispatcher dispatcher;
  std::unique_ptr<UiLibrary> windows;
  const UiContext context{&appState,
                          &workspace,
                          &workspace,
                          &workspace,
                          &Storage::shared(),
                          &argc,
                          argv,
                          &xdg::startupTokens(),
                          FirstWindow::settings};
  windows = std::make_unique<UiLibrary>(dispatcher, context, [&](const std::string& reason) {
    std::fprintf(stderr, "corvane: %s\n", reason.c_str());
    Log::shared().log("Cannot show a window: " + reason, Log::Level::error);
    windows->quit(1);
  });
  windows->showWindows();
  xdg::reapChildrenInBackground();
  Log::shared().startWriter();
  const int status = windows->run();
  Log::shared().flush();
  return status;
}

}  // namespace corvane
