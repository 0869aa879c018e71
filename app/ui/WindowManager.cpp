#include "ui/WindowManager.h"

#include <QGuiApplication>
#include <QPoint>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <optional>

#include "AppState.h"
#include "platform/linux/Launcher.h"
#include "ui/UiServices.h"
#include "ui/WindowActivation.h"

namespace corvane {

QPoint WindowManager::centredPosition(const QWindow& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return window.position();
  const QRect area = screen->availableGeometry();
  const QSize size = window.frameGeometry().size().expandedTo(window.size());
  // A third of the free height above and two thirds below, as a dialog sits.
  return {area.x() + (area.width() - size.width()) / 2,
          area.y() + (area.height() - size.height()) / 3};
}

namespace {

// The token a window shown now takes: the one waiting for the next launch, unless a link is
// still being routed. That window only shows progress, and the token waits for the browser
// the link may yet go to, or for the picker.
std::optional<xdg::StartupToken> tokenForShownWindow() {
  UiServices* services = UiServices::current();
  if (!services || !services->startupTokens) return std::nullopt;
  if (services->appState.openingLink() && !services->appState.url()) return std::nullopt;
  return services->startupTokens->take();
}

}  // namespace

void WindowManager::showWindows() {
  QTimer::singleShot(0, qApp, [] {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      // The views' windows only; Qt may keep hidden helper windows in the list.
      if (!qobject_cast<QQuickWindow*>(window)) continue;
      window->setPosition(centredPosition(*window));
      WindowActivation::show(*window, tokenForShownWindow());
    }
  });
}

void WindowManager::hideWindows() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (qobject_cast<QQuickWindow*>(window)) window->hide();
  }
}

}  // namespace corvane
