/*
 * Carries out the main window's actions and publishes their outcomes as properties. The copy and
 * open actions ask `ConfigLoader` or `Log` for the path on each call, and the default-browser
 * actions ask the desktop. Results go through three private setters, which store a value and emit
 * its signal. A file that fails to open yields a `FileOpenError`, worded once for the log and once
 * for the window. The services are held by reference, so they must outlive the controller.
 */
#include "ui/MainWindowController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "Log.h"
#include "config/ConfigLoader.h"
#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"
#include "platform/DesktopIntegration.h"
#include "routing/FileOpener.h"
#include "ui/UiServices.h"

namespace corvane {

namespace {

// Used both to register and to check the default browser, so the two agree. The check compares
// whole strings: "org.corvane.corvane-app.desktop" would not match.
constexpr std::string_view kOwnDesktopId = "org.corvane.corvane-app";

// What the window says about a file that did not open.
QString reasonText(const FileOpenError& error) {
  // `std::visit` picks the overload for the alternative held. With no catch-all, an alternative
  // that fits none of these stops the build. The texts follow a colon in the window's message,
  // hence the lower case and no full stop.
  struct Reason {
    std::string operator()(const FileOpenError::FileNotFound&) const {
      return "there is no such file";
    }
    std::string operator()(const FileOpenError::ApplicationNotFound& e) const {
      return "the application " + e.desktopId + " is not installed";
    }
    std::string operator()(const FileOpenError::WorkspaceOpenFailed& e) const {
      return e.description;
    }
  };
  return QString::fromStdString(std::visit(Reason{}, error.error));
}

// The clipboard belongs to the `QGuiApplication`, which must exist by now; the pointer is not ours
// to delete.
void copyToClipboard(const std::filesystem::path& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(path.string()));
}

}  // namespace

MainWindowController::MainWindowController(const Applications& applications,
                                           ApplicationStarter& starter, DesktopIntegration& desktop,
                                           QObject* parent)
    : QObject(parent), applications_(applications), starter_(starter), desktop_(desktop) {}

// The QML engine calls this for the singleton and owns the result, so no parent is set.
// `UiServices::setCurrent` must have run first, or QML gets null.
MainWindowController* MainWindowController::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  return services ? new MainWindowController(services->applications, services->starter,
                                             services->desktop)
                  : nullptr;
}

QString MainWindowController::versionText() {
  // The same text as `corvane --version`: the version, then the build (commit or number).
  return QStringLiteral(CORVANE_VERSION " - " CORVANE_BUILD_VERSION);
}

QString MainWindowController::webSite() {
  return QStringLiteral("https://corvane.org");
}

QString MainWindowController::configPath() const {
  return QString::fromStdString(ConfigLoader::configFilePath().string());
}

QString MainWindowController::logPath() const {
  return QString::fromStdString(Log::logFilePath().string());
}

bool MainWindowController::isDefaultBrowser(const DesktopIntegration& desktop) {
  const std::optional<std::string> handler = desktop.defaultHandler("http");
  // No known handler counts as not being the default, so the button is offered.
  if (!handler) {
    Log::shared().log("Could not retrieve default browser", Log::Level::warning);
    return false;
  }
  return *handler == kOwnDesktopId;
}

void MainWindowController::setShowDefaultButton(bool show) {
  if (showDefaultButton_ == show) return;
  showDefaultButton_ = show;
  emit showDefaultButtonChanged();
}

void MainWindowController::setStatus(const QString& status) {
  status_ = status;
  emit statusChanged();
}

void MainWindowController::refreshDefaultBrowser() {
  // `setStatus` emits even for an unchanged text; this test keeps a refresh from announcing an
  // empty status again.
  if (!status_.isEmpty()) setStatus(QString());
  setShowDefaultButton(!isDefaultBrowser(desktop_));
}

void MainWindowController::copyConfigPath() {
  copyToClipboard(ConfigLoader::configFilePath());
  setStatus(tr("Config path copied"));
}

void MainWindowController::copyLogPath() {
  copyToClipboard(Log::logFilePath());
  setStatus(tr("Log path copied"));
}

void MainWindowController::setOpenError(QString error) {
  if (openError_ == error) return;
  openError_ = std::move(error);
  emit openErrorChanged();
}

void MainWindowController::openWithDefaultApplication(const std::filesystem::path& path,
                                                      const std::string& logPrefix,
                                                      const QString& what) {
  // The desktop's own choice for the file's type (text/plain, text/x-log), as xdg-open makes
  // it: no list of editors of our own to fall short of.
  FileOpener opener({}, {}, applications_, starter_);
  if (const auto error = opener.open(path.string(), false)) {
    Log::shared().log(logPrefix + describe(*error), Log::Level::debug);
    // The three-argument `arg` substitutes in one pass, so a "%3" inside a path stays as it is. A
    // missing log gives "Cannot open the log <path>: there is no such file".
    setOpenError(tr("Cannot open %1 %2: %3")
                     .arg(what, QString::fromStdString(path.string()), reasonText(*error)));
    return;
  }
  // One error serves both files: opening the log also clears a failure shown for the
  // configuration.
  setOpenError({});
}

void MainWindowController::openConfig() {
  openWithDefaultApplication(ConfigLoader::configFilePath(),
                             "cannot open config to edit: ", tr("the configuration"));
}

void MainWindowController::openLog() {
  openWithDefaultApplication(Log::logFilePath(), "cannot open logs: ", tr("the log"));
}

void MainWindowController::makeDefaultBrowser() {
  Log::shared().log("Trigger setDefaultApplication", Log::Level::debug);
  // An error is only logged, without returning: the desktop's answer below decides. If the call
  // fails but this program is already the handler, the button still goes and the status reports
  // success.
  if (const std::optional<std::string> error = desktop_.setDefaultBrowser(kOwnDesktopId)) {
    Log::shared().log("Error with setDefaultApplication: " + *error, Log::Level::error);
  }
  const bool result = isDefaultBrowser(desktop_);
  setShowDefaultButton(!result);
  // The warning card goes once it worked: only this says so.
  setStatus(result ? tr("Corvane is now the default browser")
                   : tr("Corvane could not be made the default browser"));
  Log::shared().log(
      std::string("Trigger setDefaultApplication - result ") + (result ? "true" : "false"),
      Log::Level::debug);
}

}  // namespace corvane
