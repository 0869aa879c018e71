#include "ui/UiEntry.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "ui/UiServices.h"
#include "ui/WindowManager.h"

namespace corvane {

namespace {

struct Ui {
  explicit Ui(const UiContext& context)
      : services{*context.appState, *context.workspace, *context.storage} {}
  ~Ui() {
    if (fonts.joinable()) fonts.join();
  }
  UiServices services;
  std::unique_ptr<QGuiApplication> application;
  std::thread fonts;
  std::unique_ptr<QQmlApplicationEngine> engine;
};

Ui* ui = nullptr;

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// QGuiApplication ends the process when it cannot reach a display; ask first, so the caller
// can report it. An explicit platform choice is Qt's to handle.
bool displayAvailable() {
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return true;
  if (!isSet("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

// Without a GPU Qt Quick falls back to llvmpipe, whose start costs twice the software scene
// graph's; the views draw nothing that needs shaders.
void chooseGraphicsBackend() {
  if (isSet("QT_QUICK_BACKEND") || isSet("QSG_RHI_BACKEND")) return;
  if (!QFileInfo::exists(QStringLiteral("/dev/dri/renderD128"))) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
}

}  // namespace

}  // namespace corvane

using corvane::ui;

extern "C" {

bool corvane_ui_create(const corvane::UiContext* context) {
  if (ui) return true;
  if (!context || !context->appState || !context->workspace || !context->storage ||
      !context->argc) {
    return false;
  }
  if (!corvane::displayAvailable()) return false;
  corvane::chooseGraphicsBackend();
  // See-through background where a compositor offers it.
  QQuickWindow::setDefaultAlphaBuffer(true);
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.corvane.corvane-app"));

  auto* created = new corvane::Ui(*context);
  created->application = std::make_unique<QGuiApplication>(*context->argc, context->argv);
  // The first text needs the system's font list, which fontconfig reads from dozens of files.
  // Read it on another core while the views are built; the font database is locked, so the
  // first text waits for what is left of it at most.
  created->fonts = std::thread([] {
    QFontDatabase::families();
    // The shortcut letters' font: its match and fallbacks are kept in the font database.
    QFont letters;
    letters.setPixelSize(20);
    letters.setBold(true);
    QFontMetricsF(letters).horizontalAdvance(QStringLiteral("W"));
  });
  corvane::UiServices::setCurrent(&created->services);
  created->engine = std::make_unique<QQmlApplicationEngine>();
  corvane::prepareEngine(*created->engine, created->services);
  created->engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/ContentView.qml")));
  if (created->engine->rootObjects().isEmpty()) {
    corvane::UiServices::setCurrent(nullptr);
    // Members go in reverse order (the engine before the application), after the font
    // thread has been joined.
    delete created;
    return false;
  }
  ui = created;
  return true;
}

void corvane_ui_show_windows() {
  if (ui) corvane::WindowManager::showWindows();
}

int corvane_ui_exec() {
  return ui ? QGuiApplication::exec() : 1;
}

void corvane_ui_quit(int status) {
  if (ui) QCoreApplication::exit(status);
}
}
