#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "ui/BrowserListModel.h"

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppState;
class Applications;
class ApplicationStarter;
class Storage;

namespace xdg {
class StartupTokens;
}

/// The picker's input: shortcut keys (Shift pins before opening), clicks, the focused browser
/// chosen from the keyboard, Escape, and the Shift state that drives the icons' highlight.
/// Keys reach it from the view with Qt's event text, key code and modifiers; no key is
/// consumed.
class PickerController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(BrowserListModel* browsers READ browsers CONSTANT FINAL)
  Q_PROPERTY(QString configFile READ configFile CONSTANT FINAL)
  Q_PROPERTY(bool isShiftPressed READ isShiftPressed WRITE setShiftPressed NOTIFY
                 isShiftPressedChanged FINAL)
  Q_PROPERTY(QString launchError READ launchError NOTIFY launchErrorChanged FINAL)

 public:
  /// With `startupTokens`, the browser a key press or click starts gets a fresh startup token
  /// made for that input event.
  PickerController(AppState& state, const Applications& applications, ApplicationStarter& starter,
                   Storage& storage, xdg::StartupTokens* startupTokens = nullptr,
                   QObject* parent = nullptr);

  static PickerController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  BrowserListModel* browsers() { return &browsers_; }
  /// Where the configuration is read from, for the picker that has no browser to show.
  QString configFile() const;
  bool isShiftPressed() const { return isShiftPressed_; }
  void setShiftPressed(bool pressed);
  /// Why the browser last picked for the offered link could not be started; empty otherwise.
  /// The link stays offered, so that another browser can be picked.
  QString launchError() const { return launchError_; }

  /// A key went down. Modifier keys only update the Shift state; any other key with a text
  /// picks the first available browser (hidden ones included) whose shortcut is the key's first
  /// character or whose upper-cased shortcut is; with Shift the pin is stored first. Escape
  /// closes the picker (`closePicker`). With Alt the browser opens a private window.
  Q_INVOKABLE void keyPressed(const QString& text, int key, int modifiers);
  /// A key went up; keeps the Shift state current.
  Q_INVOKABLE void keyReleased(int key, int modifiers);
  /// A click on the strip's item `row`: opens the link there, never pins.
  Q_INVOKABLE void openBrowser(int row);
  /// The focused item `row` chosen from the keyboard: opens the link there; with Shift in
  /// `modifiers` the browser is pinned first, and with Alt it opens a private window, as with
  /// its shortcut.
  Q_INVOKABLE void chooseBrowser(int row, int modifiers);
  /// The user closed the picker without choosing: every link it offers is given up, each
  /// logged, and the process may end. Escape and the window manager's close both end here.
  Q_INVOKABLE void closePicker();
  /// Reads the available browsers afresh into the strip.
  Q_INVOKABLE void reloadBrowsers();

  /// The character a key press stands for: the first character of its text. Qt gives a
  /// control character for Control with a letter, where the letter itself is meant.
  static QString keyCharacter(const QString& text, int key, int modifiers);
  /// The first browser whose shortcut equals `key` or whose upper-cased shortcut does.
  static std::optional<Browser> browserForKey(const std::vector<Browser>& browsers,
                                              const QString& key);

 signals:
  void isShiftPressedChanged();
  void launchErrorChanged();

 private:
  /// `browser` as a key with `modifiers` opens it: with Alt, in a private window.
  static Browser withModifiers(Browser browser, int modifiers);
  void open(const Browser& browser, const std::string& url);
  void setLaunchError(QString error);
  void pin(const std::optional<Browser>& browser);

  AppState& state_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  Storage& storage_;
  xdg::StartupTokens* startupTokens_;
  BrowserListModel browsers_;
  bool isShiftPressed_ = false;
  QString launchError_;
};

}  // namespace corvane
