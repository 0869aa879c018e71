#include "ui/WindowManager.h"

#include <QGuiApplication>
#include <QPoint>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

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

void WindowManager::showWindows() {
  QTimer::singleShot(0, qApp, [] {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      // The views' windows only; Qt may keep hidden helper windows in the list.
      if (!qobject_cast<QQuickWindow*>(window)) continue;
      window->setPosition(centredPosition(*window));
      window->show();
      window->raise();
      window->requestActivate();
    }
  });
}

}  // namespace corvane
