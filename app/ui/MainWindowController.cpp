#include "ui/MainWindowController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Log.h"
#include "config/ConfigLoader.h"
#include "routing/FileOpener.h"
#include "routing/Workspace.h"
#include "ui/UiServices.h"

namespace corvane {

namespace {

constexpr std::string_view kOwnDesktopId = "org.corvane.corvane-app";

struct Editor {
  std::string_view desktopId;
  std::string_view name;
};

// GNOME's editor first (Debian's default desktop), then those of the other common desktops.
constexpr std::array<Editor, 6> kEditors{{
    {"org.gnome.TextEditor", "Text Editor"},
    {"org.gnome.gedit", "gedit"},
    {"org.kde.kate", "Kate"},
    {"org.kde.kwrite", "KWrite"},
    {"org.xfce.mousepad", "Mousepad"},
    {"pluma", "Pluma"},
}};

const Editor& editorFor(const Workspace& workspace) {
  for (const Editor& editor : kEditors) {
    if (workspace.applicationURL(editor.desktopId)) return editor;
  }
  return kEditors.front();
}

void copyToClipboard(const std::filesystem::path& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(path.string()));
}

}  // namespace

MainWindowController::MainWindowController(Workspace& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

MainWindowController* MainWindowController::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  return services ? new MainWindowController(services->workspace) : nullptr;
}

QString MainWindowController::versionText() {
  // The same text as `corvane --version`: the version, then the build (commit or number).
  return QStringLiteral(CORVANE_VERSION " - " CORVANE_BUILD_VERSION);
}

QString MainWindowController::webSite() {
  return QStringLiteral("https://corvane.org");
}

QString MainWindowController::configPath() const {
  return QString::fromStdString(ConfigLoader::configFileURL().string());
}

QString MainWindowController::logPath() const {
  return QString::fromStdString(Log::logFileURL().string());
}

QString MainWindowController::editorName() const {
  const std::string_view name = editorFor(workspace_).name;
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::string MainWindowController::editorDesktopId(const Workspace& workspace) {
  return std::string(editorFor(workspace).desktopId);
}

bool MainWindowController::isDefaultBrowser(const Workspace& workspace) {
  const std::optional<std::string> handler = workspace.defaultHandler("http");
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
  if (!status_.isEmpty()) setStatus(QString());
  setShowDefaultButton(!isDefaultBrowser(workspace_));
}

void MainWindowController::copyConfigPath() {
  copyToClipboard(ConfigLoader::configFileURL());
  setStatus(tr("Config path copied"));
}

void MainWindowController::copyLogPath() {
  copyToClipboard(Log::logFileURL());
  setStatus(tr("Log path copied"));
}

void MainWindowController::openConfig() {
  const Editor& editor = editorFor(workspace_);
  FileOpener opener(std::string(editor.name), std::string(editor.desktopId), workspace_);
  if (const auto error = opener.open(ConfigLoader::configFileURL().string(), false)) {
    Log::shared().log("cannot open config to edit: " + describe(*error), Log::Level::debug);
    setStatus(tr("Cannot open the config"));
  }
}

void MainWindowController::openLog() {
  const Editor& editor = editorFor(workspace_);
  FileOpener opener(std::string(editor.name), std::string(editor.desktopId), workspace_);
  if (const auto error = opener.open(Log::logFileURL().string(), true)) {
    Log::shared().log("cannot open logs: " + describe(*error), Log::Level::debug);
    setStatus(tr("Cannot open the log"));
  }
}

void MainWindowController::makeDefaultBrowser() {
  Log::shared().log("Trigger setDefaultApplication", Log::Level::debug);
  if (const std::optional<std::string> error = workspace_.setDefaultBrowser(kOwnDesktopId)) {
    Log::shared().log("Error with setDefaultApplication: " + *error, Log::Level::error);
  }
  const bool result = isDefaultBrowser(workspace_);
  setShowDefaultButton(!result);
  // The warning card goes once it worked: only this says so.
  setStatus(result ? tr("Corvane is now the default browser")
                   : tr("Corvane could not be made the default browser"));
  Log::shared().log(
      std::string("Trigger setDefaultApplication - result ") + (result ? "true" : "false"),
      Log::Level::debug);
}

}  // namespace corvane
