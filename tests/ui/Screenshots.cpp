// Renders the picker and the main window offscreen, with a few browsers that use icons of the
// installed theme, into the PNG files of the documentation:
//   corvane_ui_screenshots <output directory>
// writes picker.png, picker-pending.png, picker-shift.png, main-window.png,
// picker-empty.png (none of the configured browsers installed) and settings.png (the settings
// window on a configuration of the same browsers, with a link tried).
#include <stdlib.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/PickerController.h"
#include "ui/SettingsController.h"
#include "ui/UiServices.h"
#include "ui/UiWorld.h"

namespace {

using corvane::testing::makeBrowser;

// Keeps the event loop turning for at least the given time, where a plain sleep would hold up
// timers, animations and repaints. The 10 limits one round of event handling in milliseconds, not
// the whole wait. Zero returns at once without handling an event.
void wait(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The window over a dark desktop-like backdrop, so the translucent background reads as it
// does on screen.
QImage onBackdrop(const QImage& window) {
  const int margin = 40;
  // A QImage of a given size starts with undefined pixels, so the gradient has to cover the whole
  // rectangle before the window is drawn. With the margin on both sides, a 720x1500 grab gives an
  // 800x1580 picture.
  QImage result(window.width() + 2 * margin, window.height() + 2 * margin,
                QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  QLinearGradient gradient(0, 0, result.width(), result.height());
  gradient.setColorAt(0, QColor("#30506e"));
  gradient.setColorAt(1, QColor("#5b3a5e"));
  painter.fillRect(result.rect(), gradient);
  painter.drawImage(margin, margin, window);
  return result;
}

// Callers change the state first and then call this; the wait lets bindings and animations settle
// before the grab. A failed write is printed and returned as false, and the run goes on.
bool save(QQuickWindow& window, const std::filesystem::path& file) {
  wait(400);
  const QImage image = onBackdrop(window.grabWindow());
  const bool ok = image.save(QString::fromStdString(file.string()));
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "cannot write", file.c_str(), image.width(),
              image.height());
  return ok;
}

}  // namespace

// The pictures share one world and build on each other's state, so their order matters. Returns 2
// for wrong usage, and 1 when the setup fails or a picture could not be written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  // The directory is not created here; if it is missing, each save fails.
  const std::filesystem::path output = std::filesystem::absolute(argv[1]);
  std::string home = (std::filesystem::temp_directory_path() / "corvane-shots-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and `home` then
  // holds the real path.
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  // Has to come before QGuiApplication is constructed, which picks the platform plugin. A value
  // already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Both settings must precede the first window. The software renderer needs no GPU, and the alpha
  // buffer keeps the background translucent in the grabbed image.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQuickWindow::setDefaultAlphaBuffer(true);
  QGuiApplication application(argc, argv);

  // Declared before the engine and so destroyed after it, because the engine is given a reference
  // to the world's services.
  corvane::testing::UiWorld world(
      {makeBrowser("firefox-esr", "f"), makeBrowser("chromium", "c"),
       makeBrowser("org.gnome.Epiphany", "e"), makeBrowser("vivaldi", "V"),
       makeBrowser("falkon", std::nullopt)},
      std::filesystem::path(home) / "preferences.sqlite3");
  world.workspace.install("firefox-esr", "text-html");
  world.workspace.install("chromium", "network-server");
  world.workspace.install("org.gnome.Epiphany", "folder-remote");
  world.workspace.install("vivaldi", std::nullopt);
  world.workspace.install("falkon", "computer");
  world.workspace.defaultBrowser = "firefox-esr";
  corvane::UiServices::setCurrent(&world.services);

  QQmlApplicationEngine engine;
  corvane::prepareEngine(engine, world.services);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/ContentView.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  window->show();

  bool ok = save(*window, output / "main-window.png");
  // No link is set yet, so this picture shows the state between the announcement of a link and its
  // arrival.
  world.appState.setOpeningLink(true);
  // The call to save stands left of &&, so an earlier failure never skips a later picture: if
  // main-window.png fails, this one is still written and `ok` stays false.
  ok = save(*window, output / "picker-pending.png") && ok;
  world.appState.setUrl(std::string(
      "https://docs.example.org/guides/getting-started/installing-on-linux/debian-and-ubuntu"
      "?section=packages&from=release-notes#verifying-the-download"));
  ok = save(*window, output / "picker.png") && ok;
  auto* picker = engine.singletonInstance<corvane::PickerController*>(
      qmlTypeId("Corvane.Ui", 1, 0, "PickerController"));
  if (picker) picker->setShiftPressed(true);
  ok = save(*window, output / "picker-shift.png") && ok;
  // Undone so that the later pictures are not taken with Shift held.
  if (picker) picker->setShiftPressed(false);
  for (const auto& browser : world.browsersModel.browsers())
    world.workspace.uninstall(browser.name);
  // The list stays the same; it is set again after the uninstalls so that the model takes up the
  // changed workspace.
  world.browsersModel.setBrowsers(world.browsersModel.browsers());
  ok = save(*window, output / "picker-empty.png") && ok;

  // The settings window, on a file as a user keeps one (vivaldi is not installed there).
  for (const auto& browser : world.browsersModel.browsers()) {
    if (browser.name != "vivaldi") world.workspace.install(browser.name, "text-html");
  }
  // The loop gave each of these the same icon; these calls put the distinct ones back, while
  // firefox-esr keeps text-html.
  world.workspace.install("chromium", "network-server");
  world.workspace.install("org.gnome.Epiphany", "folder-remote");
  world.workspace.install("falkon", "computer");
  world.workspace.install("org.gnome.Evolution", std::nullopt);
  world.workspace.displayNames = {{"firefox-esr", "Firefox ESR"},
                                  {"chromium", "Chromium"},
                                  {"org.gnome.Epiphany", "Web"},
                                  {"falkon", "Falkon"},
                                  {"org.gnome.Evolution", "Evolution"}};
  world.workspace.applications = {{"org.gnome.Evolution", "Evolution"},
                                  {"firefox-esr", "Firefox ESR"}};
  const auto config = std::filesystem::path(home) / ".config" / "corvane" / ".corvane.toml";
  std::filesystem::create_directories(config.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // settings window is loaded.
  std::ofstream(config) << R"(# Where my links go
stripTrackingAttributes = true
unwrapRedirects = true
pinningSeconds = 300
logLevel = "info"

[[browsers]]
name = "firefox-esr"
shortcut = "f"
default = true

[[browsers]]
name = "chromium"
shortcut = "c"
domains = ["meet.google.com", "docs.google.com"]
apps = ["Evolution"]

[[browsers]]
name = "vivaldi"
shortcut = "v"

[[rules]]
urls = ["*.zoom.us/j/*"]
ask = true
)";
  std::ofstream(config, std::ios::app) << "";
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/SettingsWindow.qml")));
  // The same engine holds both windows: the picker's root stays first in the list and the newly
  // loaded one is last.
  auto* settings = qobject_cast<QQuickWindow*>(engine.rootObjects().constLast());
  auto* controller = engine.singletonInstance<corvane::SettingsController*>(
      qmlTypeId("Corvane.Ui", 1, 0, "SettingsController"));
  if (!settings || !controller) return 1;
  // The host is among chromium's domains and the source below has the display name Evolution,
  // listed in chromium's apps. The utm_source parameter goes with stripTrackingAttributes being
  // on.
  controller->setTrialLink(QStringLiteral("https://meet.google.com/abc-defg-hij?utm_source=mail"));
  controller->setTrialSource(QStringLiteral("org.gnome.Evolution"));
  settings->resize(720, 1500);
  settings->show();
  ok = save(*settings, output / "settings.png") && ok;

  std::filesystem::remove_all(home);
  return ok ? 0 : 1;
}
