#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <filesystem>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class Applications;
class ApplicationStarter;
class DesktopIntegration;

/// The main window's actions: copy or open the configuration and log files, and the
/// default-browser check with its "Make default browser" action. Outcomes reach the log,
/// `showDefaultButton`, for a file that cannot be opened `openError`, and `status`: the result
/// of an action that changes nothing else on screen, said to the user (and to assistive
/// technology).
class MainWindowController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString versionText READ versionText CONSTANT FINAL)
  Q_PROPERTY(QString webSite READ webSite CONSTANT FINAL)
  Q_PROPERTY(QString configPath READ configPath CONSTANT FINAL)
  Q_PROPERTY(QString logPath READ logPath CONSTANT FINAL)
  Q_PROPERTY(QString openError READ openError NOTIFY openErrorChanged FINAL)
  Q_PROPERTY(bool showDefaultButton READ showDefaultButton NOTIFY showDefaultButtonChanged FINAL)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)

 public:
  MainWindowController(const Applications& applications, ApplicationStarter& starter,
                       DesktopIntegration& desktop, QObject* parent = nullptr);

  static MainWindowController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  static QString versionText();
  static QString webSite();
  QString configPath() const;
  QString logPath() const;
  /// Why the file last asked for could not be opened; empty once one opens.
  QString openError() const { return openError_; }
  bool showDefaultButton() const { return showDefaultButton_; }
  /// What the last action did, where nothing else shows it; "" before any.
  QString status() const { return status_; }

  /// Whether this program's desktop entry is the default handler of "http"; logs a warning
  /// when the desktop names none.
  static bool isDefaultBrowser(const DesktopIntegration& desktop);

  Q_INVOKABLE void copyConfigPath();
  Q_INVOKABLE void copyLogPath();
  /// Opens the configuration with the default application for its type.
  Q_INVOKABLE void openConfig();
  /// Opens the log with the default application for its type, as the configuration.
  Q_INVOKABLE void openLog();
  Q_INVOKABLE void makeDefaultBrowser();
  /// Tests afresh whether this program is the default browser (when the view appears); what
  /// an action said in an earlier view is forgotten.
  Q_INVOKABLE void refreshDefaultBrowser();

 signals:
  void showDefaultButtonChanged();
  void openErrorChanged();
  /// Also when the same status is said again, so that it is announced again.
  void statusChanged();

 private:
  void setShowDefaultButton(bool show);
  void setOpenError(QString error);
  void setStatus(const QString& status);
  /// Opens `path` with the default application; on failure logs `logPrefix` with the error and
  /// shows `what` with the reason.
  void openWithDefaultApplication(const std::filesystem::path& path, const std::string& logPrefix,
                                  const QString& what);

  const Applications& applications_;
  ApplicationStarter& starter_;
  DesktopIntegration& desktop_;
  bool showDefaultButton_ = false;
  QString openError_;
  QString status_;
};

}  // namespace corvane
