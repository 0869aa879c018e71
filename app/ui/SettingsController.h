#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "config/ConfigEdit.h"
#include "config/ConfigWriter.h"
#include "config/SystemConfig.h"
#include "ui/SettingsBrowserModel.h"

class QQmlEngine;
class QJSEngine;
class QFileSystemWatcher;

namespace corvane {

class Applications;
class ApplicationStarter;
class Storage;

/// The settings window: every value it shows comes from the configuration file, and every
/// change goes into the file at once through the ConfigWriter (no Save button), which keeps the
/// user's comments and layout. An edit the writer refuses leaves the file as it was and says
/// why in `editError`; a file that does not parse is shown as such (`broken`, with its line and
/// column) and nothing is edited until it parses again.
class SettingsController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString configPath READ configPath CONSTANT FINAL)
  Q_PROPERTY(bool broken READ broken NOTIFY configChanged FINAL)
  Q_PROPERTY(QString brokenMessage READ brokenMessage NOTIFY configChanged FINAL)
  Q_PROPERTY(int brokenLine READ brokenLine NOTIFY configChanged FINAL)
  Q_PROPERTY(int brokenColumn READ brokenColumn NOTIFY configChanged FINAL)

  Q_PROPERTY(bool stripTrackingAttributes READ stripTrackingAttributes WRITE
                 setStripTrackingAttributes NOTIFY configChanged FINAL)
  Q_PROPERTY(bool stripListedTrackingParameters READ stripListedTrackingParameters WRITE
                 setStripListedTrackingParameters NOTIFY configChanged FINAL)
  Q_PROPERTY(
      bool unwrapRedirects READ unwrapRedirects WRITE setUnwrapRedirects NOTIFY configChanged FINAL)
  Q_PROPERTY(bool expandShortenURLs READ expandShortenURLs WRITE setExpandShortenURLs NOTIFY
                 configChanged FINAL)
  Q_PROPERTY(bool useOnlyRunningBrowsers READ useOnlyRunningBrowsers WRITE setUseOnlyRunningBrowsers
                 NOTIFY configChanged FINAL)
  Q_PROPERTY(
      int pinningSeconds READ pinningSeconds WRITE setPinningSeconds NOTIFY configChanged FINAL)
  Q_PROPERTY(QString logLevel READ logLevel WRITE setLogLevel NOTIFY configChanged FINAL)
  Q_PROPERTY(QStringList logLevels READ logLevels CONSTANT FINAL)
  Q_PROPERTY(
      bool useLastBrowser READ useLastBrowser WRITE setUseLastBrowser NOTIFY configChanged FINAL)
  Q_PROPERTY(int historyDays READ historyDays WRITE setHistoryDays NOTIFY configChanged FINAL)
  /// The organisation's file read beside the user's; "" without one.
  Q_PROPERTY(QString organisationFile READ organisationFile NOTIFY configChanged FINAL)
  /// The keys the organisation locks: the window shows them, and changes none.
  Q_PROPERTY(QStringList lockedKeys READ lockedKeys NOTIFY configChanged FINAL)

  Q_PROPERTY(QString editError READ editError NOTIFY editErrorChanged FINAL)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)
  Q_PROPERTY(SettingsBrowserModel* browsers READ browsers CONSTANT FINAL)
  /// Each browser's name as shown, with its profile, in the picker's order.
  Q_PROPERTY(QStringList browserTitles READ browserTitles NOTIFY configChanged FINAL)
  /// Every problem the configuration check finds, "line N: message", in file order.
  Q_PROPERTY(QStringList warnings READ warnings NOTIFY configChanged FINAL)
  /// The check's problems about a top-level setting, by the setting's key.
  Q_PROPERTY(QVariantMap settingWarnings READ settingWarnings NOTIFY configChanged FINAL)
  /// The rules and the rewrites, in file order: {index, text, warnings} each, the index being
  /// the table's place in the file and the warnings the check's about it.
  Q_PROPERTY(QVariantList rules READ rules NOTIFY configChanged FINAL)
  Q_PROPERTY(QVariantList rewrites READ rewrites NOTIFY configChanged FINAL)
  /// The installed applications, by name: {desktopId, name, iconSource} each.
  Q_PROPERTY(QVariantList applications READ applications CONSTANT FINAL)

  Q_PROPERTY(QString trialLink READ trialLink WRITE setTrialLink NOTIFY trialChanged FINAL)
  /// The source application's desktop file id; empty for the one the store holds now, as a
  /// launch would read it.
  Q_PROPERTY(QString trialSource READ trialSource WRITE setTrialSource NOTIFY trialChanged FINAL)
  /// In one line: where the link goes and which rule decides.
  Q_PROPERTY(QString trialOutcome READ trialOutcome NOTIFY trialChanged FINAL)
  /// Every step, as `corvane explain` prints them.
  Q_PROPERTY(QString trialTrace READ trialTrace NOTIFY trialChanged FINAL)

 public:
  /// The browser keys that hold a list of strings (capitalised, as QML reads enumerators).
  enum class ListKey { Domains, Urls, Apps, Arguments, Workspaces };
  Q_ENUM(ListKey)

  SettingsController(std::filesystem::path file, const Applications& applications,
                     ApplicationStarter& starter, Storage& storage, QObject* parent = nullptr);
  ~SettingsController() override;

  static SettingsController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  QString configPath() const;
  bool broken() const { return broken_.has_value(); }
  QString brokenMessage() const;
  int brokenLine() const { return broken_ ? broken_->position.line : 0; }
  int brokenColumn() const { return broken_ ? broken_->position.column : 0; }

  bool stripTrackingAttributes() const { return shown_.stripTrackingAttributes.value_or(false); }
  bool stripListedTrackingParameters() const {
    return shown_.stripListedTrackingParameters.value_or(false);
  }
  bool unwrapRedirects() const { return shown_.unwrapRedirects.value_or(false); }
  bool expandShortenURLs() const { return shown_.expandShortenURLs.value_or(false); }
  bool useOnlyRunningBrowsers() const { return shown_.useOnlyRunningBrowsers.value_or(false); }
  int pinningSeconds() const;
  QString logLevel() const;
  static QStringList logLevels();
  void setStripTrackingAttributes(bool value);
  void setStripListedTrackingParameters(bool value);
  void setUnwrapRedirects(bool value);
  void setExpandShortenURLs(bool value);
  void setUseOnlyRunningBrowsers(bool value);
  void setPinningSeconds(int value);
  void setLogLevel(const QString& value);
  bool useLastBrowser() const { return shown_.useLastBrowser.value_or(false); }
  void setUseLastBrowser(bool value);
  int historyDays() const;
  void setHistoryDays(int value);
  QString organisationFile() const;
  QStringList lockedKeys() const;

  QString editError() const { return editError_; }
  QString status() const { return status_; }
  SettingsBrowserModel* browsers() { return &browsers_; }
  QStringList browserTitles() const;
  QStringList warnings() const { return warnings_; }
  QVariantMap settingWarnings() const { return settingWarnings_; }
  QVariantList rules() const;
  QVariantList rewrites() const;
  QVariantList applications() const;

  QString trialLink() const { return trialLink_; }
  void setTrialLink(const QString& link);
  QString trialSource() const { return trialSource_; }
  void setTrialSource(const QString& desktopId);
  QString trialOutcome() const { return trialOutcome_; }
  QString trialTrace() const { return trialTrace_; }

  /// Reads the file again (after an editor saved it).
  Q_INVOKABLE void reload();
  /// Opens the file with the desktop's application for its type.
  Q_INVOKABLE void openConfigInEditor();

  /// The browser at `row`'s shortcut: one character, or "" for none. Refused (false, with the
  /// reason in `editError`) when another browser has it.
  Q_INVOKABLE bool setShortcut(int row, const QString& shortcut);
  /// Makes the browser at `row` the default, and the others no longer.
  Q_INVOKABLE bool setDefault(int row, bool isDefault);
  Q_INVOKABLE bool setHidden(int row, bool hidden);
  Q_INVOKABLE bool setPrivateWindow(int row, bool privateWindow);
  /// "" for the browser as it starts, without a profile.
  Q_INVOKABLE bool setProfile(int row, const QString& profile);
  /// The profiles the browser at `row` lists in its own files, by the names it shows.
  Q_INVOKABLE QStringList profilesOf(int row) const;
  Q_INVOKABLE bool addListItem(int row, ListKey key, const QString& value);
  Q_INVOKABLE bool removeListItem(int row, ListKey key, int index);
  /// Moves the browser at `from` to `to`, in the file and so in the picker.
  Q_INVOKABLE bool moveBrowser(int from, int to);

  /// What a new rule tests.
  enum class RuleCondition { Domains, Urls, From };
  Q_ENUM(RuleCondition)
  /// Adds a rule after the others: links that `value` matches (a domain, a link pattern or an
  /// application's name) open in the browser at `browserRow` (with its profile), or, with -1,
  /// the picker asks.
  Q_INVOKABLE bool addRule(RuleCondition condition, const QString& value, int browserRow);
  /// `index` is the rule's place in the file, as its label has it.
  Q_INVOKABLE bool removeRule(int index);
  Q_INVOKABLE bool moveRule(int from, int to);
  Q_INVOKABLE bool addRewrite(const QString& match, const QString& replace);
  Q_INVOKABLE bool removeRewrite(int index);
  Q_INVOKABLE bool moveRewrite(int from, int to);

 signals:
  void configChanged();
  /// Also when the same error is said again, so that it is announced again.
  void editErrorChanged();
  void statusChanged();
  void trialChanged();

 private:
  /// Makes `edit`, then reads the file again; false with the reason shown when refused.
  bool edit(const ConfigEdit& edit, const QString& done);
  bool moveTable(TableArray array, int from, int to, const QString& done);
  bool setBrowserFlag(int row, const char* key, bool value, bool current, const QString& done);
  void setSetting(std::string_view key, ConfigValue value, const QString& done);
  void refuse(const QString& reason);
  /// Refuses any edit while the file does not parse; true when it did.
  bool refusedWhileBroken();
  void read();
  void check();
  void retry();
  const Browser* browserAt(int row) const;

  std::filesystem::path file_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  Storage& storage_;
  std::optional<SystemConfig> organisation_;
  ConfigWriter writer_;
  Config config_;
  /// The settings as they hold: the user's over the organisation's defaults, its locked ones
  /// its own. The same as `config_` without an organisation's file.
  Config shown_;
  /// The file's text when it was last read; none when it could not be.
  std::optional<std::string> lastText_;
  std::optional<ConfigEditError> broken_;
  SettingsBrowserModel browsers_;
  QString editError_;
  QString status_;
  QStringList warnings_;
  QVariantMap settingWarnings_;
  using TableKey = std::pair<TableArray, std::size_t>;
  /// The check's problems about a table of `rules` or `rewrites`.
  QMap<TableKey, QStringList> tableWarnings_;
  mutable std::optional<QVariantList> applicationList_;
  QString trialLink_;
  QString trialSource_;
  QString trialOutcome_;
  QString trialTrace_;
  QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace corvane
