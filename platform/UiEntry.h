#pragma once

// The boundary between `corvane` and the Qt Quick interface, which lives in
// libcorvane_ui.so and is loaded with dlopen only when a window is needed. Plain C symbols,
// so the executable itself never links Qt.

namespace corvane {

namespace xdg {
class StartupTokens;
}

class AppState;
class Applications;
class ApplicationStarter;
class DesktopIntegration;
class Storage;

/// The window the UI shows first.
enum class FirstWindow {
  /// The main view, or the picker once a link is being opened.
  content,
  /// The settings window alone (`corvane settings`); the program ends when it closes.
  settings,
};

/// What the window needs from the running program. Outlives the UI.
struct UiContext {
  AppState* appState;
  const Applications* applications;
  ApplicationStarter* starter;
  DesktopIntegration* desktop;
  Storage* storage;
  int* argc;
  char** argv;
  /// The token the next started program gets: the windows take the one Corvane was started
  /// with when they use it, and put a fresh one there after a key press. None in tests.
  xdg::StartupTokens* startupTokens = nullptr;
  FirstWindow firstWindow = FirstWindow::content;
};

}  // namespace corvane

extern "C" {

/// Creates the application object and the one window (main view or picker, following
/// `AppState`); false when no display can be opened.
bool corvane_ui_create(const corvane::UiContext* context);

/// Centres the window, raises it and gives it the keyboard; queued on the UI's event loop.
void corvane_ui_show_windows();

/// Runs the UI's event loop (which also dispatches the GLib main context) until the program
/// quits; returns the exit status.
int corvane_ui_exec();

/// Ends the event loop started by corvane_ui_exec with `status`.
void corvane_ui_quit(int status);
}
