#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "config/Config.h"
#include "core/FakeWorkspace.h"
#include "platform/linux/Launcher.h"
#include "storage/Storage.h"
#include "ui/UiServices.h"

namespace corvane::testing {

inline Browser makeBrowser(std::string name, std::optional<std::string> shortcut,
                           bool hidden = false) {
  Browser browser;
  browser.name = std::move(name);
  browser.shortcut = std::move(shortcut);
  if (hidden) browser.hidden = true;
  return browser;
}

/// The slot of startup tokens, in memory: what waits for the next launch and what was done with
/// it.
struct RecordingStartupTokens : xdg::StartupTokens {
  std::optional<xdg::StartupToken> take() override {
    ++takes;
    auto token = std::move(waiting);
    waiting.reset();
    return token;
  }
  void handOn(std::optional<xdg::StartupToken> token) override {
    handedOn.push_back(token);
    waiting = std::move(token);
  }
  void handOnInherited() override { waiting = inherited; }

  std::optional<xdg::StartupToken> inherited;
  std::optional<xdg::StartupToken> waiting;
  int takes = 0;
  std::vector<std::optional<xdg::StartupToken>> handedOn;
};

/// What the views run against: a configuration with `browsers` (each installed in an
/// in-memory desktop, with `icon` as its Icon value), the state built from it and the
/// preferences in a real SQLite file `database`.
struct UiWorld {
  UiWorld(const std::vector<Browser>& browsers, const std::filesystem::path& database)
      : config(makeConfig(browsers)),
        browsersModel(config->browsers, config, workspace),
        appState(config, browsersModel),
        storage(database),
        services{appState, workspace, workspace, workspace, storage} {
    for (const Browser& browser : browsers) workspace.install(browser.name);
  }

  static std::shared_ptr<const Config> makeConfig(const std::vector<Browser>& browsers) {
    auto made = std::make_shared<Config>();
    made->browsers = browsers;
    return made;
  }

  FakeWorkspace workspace;
  std::shared_ptr<const Config> config;
  BrowsersModel browsersModel;
  AppState appState;
  Storage storage;
  UiServices services;
};

}  // namespace corvane::testing
