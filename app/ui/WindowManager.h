#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QWindow;

namespace corvane {

/// Centres, shows and raises the application's windows.
class WindowManager : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  /// Returns at once; the work runs from the event loop, after the current work (for
  /// instance after the view switched to the picker and took its size).
  Q_INVOKABLE static void showWindows();
  /// Hides the views' windows at once: the process stays for something other than a choice.
  static void hideWindows();

  /// The top-left position that centres `window` on its screen: horizontally in the middle,
  /// vertically a little above it.
  static QPoint centredPosition(const QWindow& window);
};

}  // namespace corvane
