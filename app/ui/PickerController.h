#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "ui/BrowserListModel.h"

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppState;
class Applications;
class ApplicationStarter;
class DesktopIntegration;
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
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)

 public:
  /// With `startupTokens`, the browser a key press or click starts gets a fresh startup token
  /// made for that input event.
  PickerController(AppState& state, const Applications& applications, ApplicationStarter& starter,
                   Storage& storage, xdg::StartupTokens* startupTokens = nullptr,
                   DesktopIntegration* desktop = nullptr, QObject* parent = nullptr);

  static PickerController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  /// How long the line saying what "remember" did stays.
  static constexpr int kNoticeMilliseconds = 5000;

  BrowserListModel* browsers() { return &browsers_; }
  /// Where the configuration is read from, for the picker that has no browser to show.
  QString configFile() const;
  bool isShiftPressed() const { return isShiftPressed_; }
  void setShiftPressed(bool pressed);
  /// Why the browser last picked for the offered link could not be started; empty otherwise.
  /// The link stays offered, so that another browser can be picked.
  QString launchError() const { return launchError_; }
  /// What the last "remember" did, in one line, for `kNoticeMilliseconds`; empty otherwise.
  QString notice() const { return notice_; }

  /// A key went down. Modifier keys only update the Shift state; any other key with a text
  /// picks the first available browser (hidden ones included) whose shortcut is the key's first
  /// character or whose upper-cased shortcut is; with Shift the pin is stored first. Escape
  /// closes the picker (`closePicker`). With Alt the browser opens a private window. With
  /// Control the link's host is remembered for the browser (`rememberBrowser`), except that
  /// Control+C copies the link (`copyLink`).
  Q_INVOKABLE void keyPressed(const QString& text, int key, int modifiers);
  /// A key went up; keeps the Shift state current.
  Q_INVOKABLE void keyReleased(int key, int modifiers);
  /// A click on the strip's item `row`: opens the link there, never pins.
  Q_INVOKABLE void openBrowser(int row);
  /// The focused item `row` chosen from the keyboard: opens the link there; with Shift in
  /// `modifiers` the browser is pinned first, and with Alt it opens a private window, as with
  /// its shortcut; with Control the host is remembered for it.
  Q_INVOKABLE void chooseBrowser(int row, int modifiers);
  /// The pointer's "always open this site here" on the strip's item `row`: adds the offered
  /// link's host to the entry's `domains` through the configuration writer, says what came of
  /// it (`notice`, a notification and the log), and opens the link there whatever came of it.
  Q_INVOKABLE void rememberBrowser(int row);
  /// Puts the offered link on the clipboard and gives it up, as chosen: the next waiting link
  /// is offered. The process stays while the clipboard holds the link (`AppState`).
  Q_INVOKABLE void copyLink();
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
  void noticeChanged();

 private:
  /// `browser` as a key with `modifiers` opens it: with Alt, in a private window.
  static Browser withModifiers(Browser browser, int modifiers);
  /// Starts `browser` with `url`, the link's end when it starts; on failure the link stays
  /// offered with the reason. Whether it started.
  bool start(const Browser& browser, const std::string& url);
  /// The offered link is decided: the next is offered, or the process may end.
  void decided();
  void open(const Browser& browser, const std::string& url);
  /// Adds the host of `url` to the `domains` of `browser`'s entry in the user's file, and says
  /// what came of it.
  void remember(const Browser& browser, const std::string& url);
  void rememberAndOpen(const Browser& browser, const std::string& url);
  void setLaunchError(QString error);
  void setNotice(QString notice);
  void pin(const std::optional<Browser>& browser);

  AppState& state_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  Storage& storage_;
  xdg::StartupTokens* startupTokens_;
  /// Where what "remember" did is told once the picker may be gone; none in tests that ask
  /// for no notification.
  DesktopIntegration* desktop_;
  BrowserListModel browsers_;
  bool isShiftPressed_ = false;
  QString launchError_;
  QString notice_;
  QTimer noticeTimer_;
  /// The summary of a notification to send once the browser started, and its message.
  std::optional<std::pair<std::string, std::string>> pendingNotice_;
  bool watchingClipboard_ = false;
};

}  // namespace corvane
