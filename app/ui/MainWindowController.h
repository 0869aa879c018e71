#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class Workspace;

/// The main window's actions: copy or open the configuration and log files, and the
/// default-browser check with its "Make default browser" action. Outcomes reach the log,
/// `showDefaultButton`, and `status`: the result of an action that changes nothing else on
/// screen, said to the user (and to assistive technology).
class MainWindowController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString versionText READ versionText CONSTANT FINAL)
  Q_PROPERTY(QString webSite READ webSite CONSTANT FINAL)
  Q_PROPERTY(QString configPath READ configPath CONSTANT FINAL)
  Q_PROPERTY(QString logPath READ logPath CONSTANT FINAL)
  Q_PROPERTY(QString editorName READ editorName CONSTANT FINAL)
  Q_PROPERTY(bool showDefaultButton READ showDefaultButton NOTIFY showDefaultButtonChanged FINAL)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)

 public:
  explicit MainWindowController(Workspace& workspace, QObject* parent = nullptr);

  static MainWindowController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  static QString versionText();
  static QString webSite();
  QString configPath() const;
  QString logPath() const;
  /// The display name of the editor that opens the files ("Text Editor").
  QString editorName() const;
  bool showDefaultButton() const { return showDefaultButton_; }
  /// What the last action did, where nothing else shows it; "" before any.
  QString status() const { return status_; }

  /// Whether this program's desktop entry is the default handler of "http"; logs a warning
  /// when the desktop names none.
  static bool isDefaultBrowser(const Workspace& workspace);

  Q_INVOKABLE void copyConfigPath();
  Q_INVOKABLE void copyLogPath();
  /// Opens the configuration with the default application for its type.
  Q_INVOKABLE void openConfig();
  /// Opens the log with the text editor.
  Q_INVOKABLE void openLog();
  Q_INVOKABLE void makeDefaultBrowser();
  /// Tests afresh whether this program is the default browser (when the view appears); what
  /// an action said in an earlier view is forgotten.
  Q_INVOKABLE void refreshDefaultBrowser();

  /// The desktop id of the editor the log opens in: the first installed of a few common text
  /// editors, else GNOME's, whose absence the open action then reports.
  static std::string editorDesktopId(const Workspace& workspace);

 signals:
  void showDefaultButtonChanged();
  /// Also when the same status is said again, so that it is announced again.
  void statusChanged();

 private:
  void setShowDefaultButton(bool show);
  void setStatus(const QString& status);

  Workspace& workspace_;
  bool showDefaultButton_ = false;
  QString status_;
};

}  // namespace corvane
