#include "platform/UiEntry.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/linux/Launcher.h"
#include "ui/UiServices.h"
#include "ui/WindowManager.h"

namespace corvane {

namespace {

struct Ui {
  explicit Ui(const UiContext& context)
      : services{*context.appState, *context.applications, *context.starter,
                 *context.desktop,  *context.storage,      context.startupTokens} {}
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

bool waylandReachable() {
  if (!isSet("WAYLAND_DISPLAY") && !isSet("WAYLAND_SOCKET")) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  wl_display_disconnect(display);
  return true;
}

bool x11Reachable() {
  if (!isSet("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

// The Qt platform plugin for this session, none when no display can be reached (QGuiApplication
// would end the process; the caller reports it instead). An explicit QT_QPA_PLATFORM is Qt's
// to handle. Otherwise a reachable Wayland display wins: Qt 6.4 by itself takes Wayland only
// with XDG_SESSION_TYPE=wayland, and never on GNOME, where it would use XWayland.
std::optional<QByteArray> chooseQtPlatform() {
  if (isSet("QT_QPA_PLATFORM")) return QByteArray();
  if (waylandReachable()) return QByteArrayLiteral("wayland");
  if (x11Reachable()) return QByteArrayLiteral("xcb");
  return std::nullopt;
}

// The startup token Corvane was started with stays in the slot the windows and launches share,
// and leaves the environment: Qt would otherwise spend it on the first window it shows, even
// one that only shows progress while the token is the browser's.
void keepStartupTokenFromQt(xdg::StartupTokens* tokens) {
  if (tokens) tokens->handOn(tokens->take());
  qunsetenv("XDG_ACTIVATION_TOKEN");
  qunsetenv("DESKTOP_STARTUP_ID");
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
  if (!context || !context->appState || !context->applications || !context->starter ||
      !context->desktop || !context->storage || !context->argc) {
    return false;
  }
  const std::optional<QByteArray> platform = corvane::chooseQtPlatform();
  if (!platform) return false;
  corvane::keepStartupTokenFromQt(context->startupTokens);
  corvane::chooseGraphicsBackend();
  // See-through background where a compositor offers it.
  QQuickWindow::setDefaultAlphaBuffer(true);
  // The desktop file id names the windows: the Wayland app id comes from the desktop file name,
  // the X11 WM_CLASS class from the application name. That is how a desktop (and Corvane's
  // agent, which skips Corvane's own windows) ties them to the entry. The display name keeps
  // the titles as they are.
  QCoreApplication::setApplicationName(QStringLiteral("org.corvane.corvane-app"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.corvane.corvane-app"));

  auto* created = new corvane::Ui(*context);
  // Through the environment, Qt's only way in before the application exists; taken out again
  // so that the browsers started later choose for themselves.
  if (!platform->isEmpty()) qputenv("QT_QPA_PLATFORM", *platform);
  created->application = std::make_unique<QGuiApplication>(*context->argc, context->argv);
  if (!platform->isEmpty()) qunsetenv("QT_QPA_PLATFORM");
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
  // By name, so that neither window loads the other's types.
  created->engine->load(context->firstWindow == corvane::FirstWindow::settings
                            ? QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/SettingsWindow.qml"))
                            : QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Ui/ContentView.qml")));
  if (created->engine->rootObjects().isEmpty()) {
    corvane::UiServices::setCurrent(nullptr);
    // Members go in reverse order (the engine before the application), after the font
    // thread has been joined.
    delete created;
    return false;
  }
  // On X11 a window's icon is what the program sets (_NET_WM_ICON), not the desktop entry's.
  // Finding and drawing it (an SVG) takes longer than the picker's first frame, and only the
  // window manager shows it: it follows that frame.
  if (auto* window = qobject_cast<QQuickWindow*>(created->engine->rootObjects().constFirst())) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
          QTimer::singleShot(0, [] {
            QGuiApplication::setWindowIcon(
                QIcon::fromTheme(QStringLiteral("org.corvane.corvane-app")));
          });
        },
        Qt::SingleShotConnection);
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
