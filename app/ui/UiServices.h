#pragma once

#include <functional>

class QQmlEngine;

namespace corvane {

class AppState;
class Applications;
class ApplicationStarter;
class DesktopIntegration;
class Storage;

namespace xdg {
class StartupTokens;
}

/// The program's objects that the views serve. The QML singletons take them from `current()`
/// when an engine first asks for them, so they must be set before the views load.
struct UiServices {
  AppState& appState;
  const Applications& applications;
  ApplicationStarter& starter;
  DesktopIntegration& desktop;
  Storage& storage;
  /// Where a window takes the token it uses and leaves a fresh one for the browser; none in
  /// tests that start no programs.
  xdg::StartupTokens* startupTokens = nullptr;

  static UiServices* current();
  /// Not owned; must outlive every engine that uses it.
  static void setCurrent(UiServices* services);
};

/// Adds what the views need to an engine: the module's import path and the image providers.
void prepareEngine(QQmlEngine& engine, UiServices& services);

}  // namespace corvane
