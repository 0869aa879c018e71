#include <stdlib.h>

#include <QtQml/qqml.h>
#include <QtQuickTest/quicktest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "config/ConfigLoader.h"
#include "storage/LinkHistory.h"
#include "storage/Storage.h"
#include "ui/UiServices.h"
#include "ui/UiWorld.h"

namespace corvane::testing {

/// The views' world as the QML tests see and steer it: the browsers, the link, the records
/// of what was launched and what was pinned.
class Fixture : public QObject {
  Q_OBJECT

 public:
  explicit Fixture(std::filesystem::path home) : home_(std::move(home)) {}

  /// A fresh world for a new engine (each test file gets one).
  void startWorld(QQmlEngine& engine) {
    const auto database = home_ / ("preferences-" + std::to_string(worlds_.size()) + ".sqlite3");
    worlds_.push_back(std::make_unique<UiWorld>(std::vector<Browser>{}, database));
    UiServices::setCurrent(&world().services);
    prepareEngine(engine, world().services);
  }

  /// Each entry: {name, shortcut (absent or ""), hidden, icon, missing (not installed),
  /// profile}.
  Q_INVOKABLE void setBrowsers(const QVariantList& browsers) {
    std::vector<Browser> list;
    for (const QVariant& entry : browsers) {
      const QVariantMap map = entry.toMap();
      Browser browser = makeBrowser(map.value("name").toString().toStdString(), std::nullopt,
                                    map.value("hidden").toBool());
      if (map.contains("shortcut"))
        browser.shortcut = map.value("shortcut").toString().toStdString();
      if (map.contains("profile")) browser.profile = map.value("profile").toString().toStdString();
      if (map.contains("displayName")) {
        world().workspace.displayNames[browser.name] =
            map.value("displayName").toString().toStdString();
      }
      std::optional<std::string> icon;
      if (map.contains("icon")) icon = map.value("icon").toString().toStdString();
      if (map.value("missing").toBool()) {
        world().workspace.uninstall(browser.name);
      } else {
        world().workspace.install(browser.name, icon);
      }
      list.push_back(browser);
    }
    world().browsersModel.setBrowsers(list);
  }

  /// Gives the installed browser `id` these Chromium profiles, each {name, directory}.
  Q_INVOKABLE void setChromiumProfiles(const QString& id, const QVariantList& profiles) {
    BrowserProfiles known;
    known.family = BrowserFamily::chromium;
    for (const QVariant& entry : profiles) {
      const QVariantMap map = entry.toMap();
      known.profiles.push_back({map.value("name").toString().toStdString(),
                                map.value("directory").toString().toStdString()});
    }
    world().workspace.profiles[id.toStdString()] = known;
  }

  /// Writes the user's configuration file (for the settings window, which reads it).
  Q_INVOKABLE void writeConfig(const QString& text) {
    const auto file = ConfigLoader::configFilePath();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text.toStdString();
  }
  /// What the configuration file holds now; "" when there is none.
  Q_INVOKABLE QString configText() const {
    std::ifstream in(ConfigLoader::configFilePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return QString::fromStdString(text.str());
  }
  /// The installed applications, each {desktopId, name}, as the configuration check and the
  /// settings window's lists see them.
  Q_INVOKABLE void setInstalledApplications(const QVariantList& applications) {
    world().workspace.applications.clear();
    for (const QVariant& entry : applications) {
      const QVariantMap map = entry.toMap();
      world().workspace.applications.push_back({map.value("desktopId").toString().toStdString(),
                                                map.value("name").toString().toStdString()});
    }
  }
  /// The files handed to the desktop's default application, as URIs.
  Q_INVOKABLE QStringList openedWithDefault() const {
    QStringList uris;
    for (const auto& uri : world().workspace.openedWithDefault) uris << QString::fromStdString(uri);
    return uris;
  }

  /// The temporary home the views see.
  Q_INVOKABLE QString home() const { return QString::fromStdString(home_.string()); }

  Q_INVOKABLE void setUrl(const QString& url) {
    world().appState.setUrl(url.isEmpty() ? std::nullopt
                                          : std::optional<std::string>(url.toStdString()));
  }
  /// Queues `url` behind the links already offered, as a link no rule decided.
  Q_INVOKABLE void offerLink(const QString& url) { world().appState.offerLink(url.toStdString()); }
  Q_INVOKABLE void setOpeningLink(bool value) { world().appState.setOpeningLink(value); }
  /// The default application for a file's type answers `error` from now on; "" opens it.
  Q_INVOKABLE void setOpenWithDefaultError(const QString& error) {
    world().workspace.openWithDefaultError =
        error.isEmpty() ? std::nullopt : std::optional<std::string>(error.toStdString());
  }
  /// Every launch fails with `error` from now on; "" lets them succeed again.
  Q_INVOKABLE void setLaunchError(const QString& error) {
    world().workspace.launchError =
        error.isEmpty() ? std::nullopt : std::optional<std::string>(error.toStdString());
  }
  Q_INVOKABLE void setDefaultBrowser(const QString& id) {
    world().workspace.defaultBrowser = id.toStdString();
  }

  /// The desktop ids the link went to, in order.
  Q_INVOKABLE QStringList launched() const {
    QStringList ids;
    for (const auto& launch : world().workspace.launches) {
      ids << QString::fromStdString(launch.entry.stem().string());
    }
    return ids;
  }
  /// The arguments before the link of each launch, joined by spaces.
  Q_INVOKABLE QStringList launchedArguments() const {
    QStringList all;
    for (const auto& launch : world().workspace.launches) {
      QStringList words;
      for (const auto& word : launch.arguments) words << QString::fromStdString(word);
      all << words.join(' ');
    }
    return all;
  }
  Q_INVOKABLE QStringList launchedLinks() const {
    QStringList links;
    for (const auto& launch : world().workspace.launches) {
      for (const auto& link : launch.links) links << QString::fromStdString(link);
    }
    return links;
  }
  Q_INVOKABLE int terminations() const { return world().workspace.terminations; }
  /// The notifications sent, "summary: message" each.
  Q_INVOKABLE QStringList notifications() const {
    QStringList all;
    for (const auto& notification : world().workspace.notifications) {
      all << QString::fromStdString(notification);
    }
    return all;
  }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  /// A routed link kept in the history of the test home's database, now; and all forgotten.
  Q_INVOKABLE void addHistory(const QString& link, const QString& browser, const QString& rule) {
    const Date now(std::chrono::system_clock::now());
    LinkHistory(Storage::defaultDatabasePath())
        .add({.time = now,
              .link = link.toStdString(),
              .browser = browser.toStdString(),
              .rule = rule.toStdString()},
             7, now);
  }
  Q_INVOKABLE void clearHistory() {
    const Date now(std::chrono::system_clock::now());
    LinkHistory(Storage::defaultDatabasePath()).add({}, 0, now);
  }
  /// "" when no pin is stored.
  Q_INVOKABLE QString pinnedBrowser() const {
    return QString::fromStdString(world().storage.pinnedBrowser().value_or(""));
  }
  Q_INVOKABLE bool hasLastPinnedTime() const {
    return world().storage.lastPinnedTime().has_value();
  }

  /// Forgets launches and preferences and puts the state back to a fresh start.
  Q_INVOKABLE void reset() {
    world().workspace.launches.clear();
    world().workspace.terminations = 0;
    world().workspace.notifications.clear();
    world().workspace.launchError.reset();
    world().workspace.openWithDefaultError.reset();
    world().storage.setPinnedBrowser(std::nullopt);
    world().storage.setLastPinnedTime(std::nullopt);
    world().appState.setUrl(std::nullopt);
  }
  Q_INVOKABLE void setEarlierPin(const QString& name) {
    world().storage.setPinnedBrowser(name.toStdString());
  }

 private:
  UiWorld& world() const { return *worlds_.back(); }

  std::filesystem::path home_;
  std::vector<std::unique_ptr<UiWorld>> worlds_;
};

/// Points HOME and the XDG directories at a temporary tree, so nothing of the real user's is
/// read or written.
class Setup : public QObject {
  Q_OBJECT

 public:
  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local" / "share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_ / ".local" / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    fixture_ = std::make_unique<Fixture>(home_);
  }
  ~Setup() override {
    Log::shared().flush();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 public slots:
  void applicationAvailable() {
    qmlRegisterSingletonInstance("Corvane.UiTest", 1, 0, "Fixture", fixture_.get());
  }
  void qmlEngineAvailable(QQmlEngine* engine) { fixture_->startWorld(*engine); }

 private:
  std::filesystem::path home_;
  std::unique_ptr<Fixture> fixture_;
};

}  // namespace corvane::testing

using Setup = corvane::testing::Setup;
QUICK_TEST_MAIN_WITH_SETUP(corvane_ui, Setup)

#include "QmlTestMain.moc"
