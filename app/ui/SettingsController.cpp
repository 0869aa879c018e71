/*
 * Keeps the settings window in step with the configuration file and turns each change made there
 * into an edit of that file. read() fills config_ with the user's own settings and shown_ with
 * those joined to the organisation's, then check() rebuilds warnings and browser rows and retry()
 * reruns the trial link. The editing methods validate against config_ and go through edit(), which
 * writes and then reads again, so the state comes from the file and not from the caller. While
 * broken_ is set, edits are refused.
 */
#include "ui/SettingsController.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "Log.h"
#include "config/ConfigCheck.h"
#include "config/ConfigLoader.h"
#include "config/SystemConfig.h"
#include "desktop/Applications.h"
#include "routing/FileOpener.h"
#include "routing/RouteReport.h"
#include "routing/RouteReportText.h"
#include "storage/Storage.h"
#include "ui/BrowserIconProvider.h"
#include "ui/UiServices.h"
#include "url/LinkResolver.h"

namespace corvane {

namespace {

std::string toStd(const QString& text) {
  return text.toStdString();
}

std::string_view listKeyName(SettingsController::ListKey key) {
  switch (key) {
    case SettingsController::ListKey::Domains:
      return "domains";
    case SettingsController::ListKey::Urls:
      return "urls";
    case SettingsController::ListKey::Apps:
      return "apps";
    case SettingsController::ListKey::Arguments:
      return "arguments";
    case SettingsController::ListKey::Workspaces:
      return "workspaces";
  }
  return "domains";
}

// The result refers into the given browser, so it must not be used once config_ has been replaced.
// Domains leaves the switch to share the return that also ends the function.
const std::optional<std::vector<std::string>>& listOf(const Browser& browser,
                                                      SettingsController::ListKey key) {
  switch (key) {
    case SettingsController::ListKey::Urls:
      return browser.urls;
    case SettingsController::ListKey::Apps:
      return browser.apps;
    case SettingsController::ListKey::Arguments:
      return browser.arguments;
    case SettingsController::ListKey::Workspaces:
      return browser.workspaces;
    case SettingsController::ListKey::Domains:
      break;
  }
  return browser.domains;
}

// No value means that the file could not be opened, which stays distinct from the empty text of an
// empty file. The watcher's comparison relies on this to notice a file that vanishes.
std::optional<std::string> readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Typing in "Try a link" must never reach the network: a short link is shown as it is.
class NoExpansion final : public LinkResolver {
 public:
  // The callback runs before resolve() returns, so nothing is left pending when the resolver, a
  // local of retry(), goes away.
  void resolve(const std::string&, std::function<void(ResolveResult)> done) override {
    done(ResolveError{ResolveError::Kind::other, std::string(kExpansionNotAsked)});
  }
};

// The step that decided, as the window says it in one line.
QString outcomeOf(const RouteReport& report) {
  if (!report.finished) return QObject::tr("This link cannot be routed.");
  // The first matched step counts as the deciding one; later matches are not mentioned.
  const auto decided = std::find_if(report.rules.begin(), report.rules.end(),
                                    [](const RuleStep& step) { return step.matched; });
  if (report.browser) {
    const QString browser = QString::fromStdString(report.browser->displayName());
    // A browser can be chosen with no rule matched, and then there is no reason to name.
    if (decided == report.rules.end()) return QObject::tr("Opens in %1.").arg(browser);
    return QObject::tr("Opens in %1: %2 decides, %3.")
        .arg(browser, QString::fromStdString(decided->rule),
             QString::fromStdString(decided->reason));
  }
  QStringList names;
  for (const Browser& browser : report.picker) {
    names << QString::fromStdString(browser.displayName());
  }
  // A matched step without a browser is a rule that asks, so the line names the rule and its
  // reason instead of the browsers offered.
  if (decided != report.rules.end()) {
    return QObject::tr("The picker: %1 asks, %2.")
        .arg(QString::fromStdString(decided->rule), QString::fromStdString(decided->reason));
  }
  return QObject::tr("No rule decides: the picker shows %1.")
      .arg(names.isEmpty() ? QObject::tr("no browser") : names.join(QStringLiteral(", ")));
}

// The organisation's file, when one is read beside the user's.
std::optional<SystemConfig> organisationBeside() {
  auto read = readSystemConfig();
  // Whatever else the reading yields counts here as no organisation's file.
  if (auto* system = std::get_if<SystemConfig>(&read)) return std::move(*system);
  return std::nullopt;
}

}  // namespace

// The initialiser of writer_ uses file_ and organisation_, so both must be declared before it in
// the class: members are initialised in the order of their declaration, not of this list. The
// organisation's file is read here once; read() joins this same copy each time.
SettingsController::SettingsController(std::filesystem::path file, const Applications& applications,
                                       ApplicationStarter& starter, Storage& storage,
                                       QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      applications_(applications),
      starter_(starter),
      storage_(storage),
      organisation_(organisationBeside()),
      writer_(file_, organisation_ ? BrowsersKey::optional : BrowsersKey::required),
      browsers_(this) {
  // The first reading comes before the watcher is connected, so lastText_ already holds a text to
  // compare with when the first notification arrives.
  read();
  // An editor's save replaces the file, which ends a watch on it: the folder is watched too,
  // and the file again each time it is back.
  watcher_ = new QFileSystemWatcher(this);
  const QString path = QString::fromStdString(file_.string());
  const QString folder = QString::fromStdString(file_.parent_path().string());
  if (QFileInfo::exists(folder)) watcher_->addPath(folder);
  // QFileSystemWatcher cannot watch a path that does not exist. When the file is missing but its
  // folder is there, the folder's notification adds the file once it appears.
  if (QFileInfo::exists(path)) watcher_->addPath(path);
  // The folder also changes for the writer's own backup, lock and temporary files, and a
  // read runs the whole check: only a text that differs from the last one read is read again.
  const auto changed = [this, path] {
    if (!watcher_->files().contains(path) && QFileInfo::exists(path)) watcher_->addPath(path);
    // After an edit of our own, edit() has already read the new text, so the notification that
    // follows finds it equal and ends here. A file that is deleted gives no text, which differs
    // from the last one and is read as a change.
    if (readText(file_) != lastText_) read();
  };
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
}

SettingsController::~SettingsController() = default;

SettingsController* SettingsController::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  return services ? new SettingsController(ConfigLoader::configFilePath(), services->applications,
                                           services->starter, services->storage)
                  : nullptr;
}

QString SettingsController::configPath() const {
  return QString::fromStdString(file_.string());
}

QString SettingsController::brokenMessage() const {
  return broken_ ? QString::fromStdString(broken_->message()) : QString();
}

// The file's number has 64 bits and the property an int: 5000000000 is shown as 2147483647 and -5
// as 0. An absent key shows as 0.
int SettingsController::pinningSeconds() const {
  return static_cast<int>(std::clamp<std::int64_t>(shown_.pinningSeconds.value_or(0), 0,
                                                   std::numeric_limits<int>::max()));
}

QString SettingsController::logLevel() const {
  // Without the key the log keeps its own threshold, debug.
  return QString::fromStdString(shown_.logLevel.value_or("debug"));
}

QStringList SettingsController::logLevels() {
  return {QStringLiteral("trace"),   QStringLiteral("debug"),   QStringLiteral("info"),
          QStringLiteral("notice"),  QStringLiteral("warning"), QStringLiteral("error"),
          QStringLiteral("critical")};
}

void SettingsController::setStripTrackingAttributes(bool value) {
  // An unchanged value writes nothing. While the configuration is broken this shortcut is skipped,
  // so that the call reaches edit() and is refused with a reason instead of ending in silence. The
  // setters below do the same.
  if (!broken_ && value == stripTrackingAttributes()) return;
  setSetting("stripTrackingAttributes", value, tr("Tracking parameters: saved"));
}

void SettingsController::setStripListedTrackingParameters(bool value) {
  if (!broken_ && value == stripListedTrackingParameters()) return;
  setSetting("stripListedTrackingParameters", value, tr("Listed tracking parameters: saved"));
}

void SettingsController::setUnwrapRedirects(bool value) {
  if (!broken_ && value == unwrapRedirects()) return;
  setSetting("unwrapRedirects", value, tr("Redirect unwrapping: saved"));
}

void SettingsController::setExpandShortenURLs(bool value) {
  if (!broken_ && value == expandShortenURLs()) return;
  setSetting("expandShortenURLs", value, tr("Short link expansion: saved"));
}

void SettingsController::setUseOnlyRunningBrowsers(bool value) {
  if (!broken_ && value == useOnlyRunningBrowsers()) return;
  setSetting("useOnlyRunningBrowsers", value, tr("Only running browsers: saved"));
}

void SettingsController::setUseLastBrowser(bool value) {
  if (!broken_ && value == useLastBrowser()) return;
  setSetting("useLastBrowser", value, tr("The browser in front last: saved"));
}

int SettingsController::historyDays() const {
  // Without the key the history shows 7 days; the bounds are those of pinningSeconds().
  return static_cast<int>(
      std::clamp<std::int64_t>(shown_.historyDays.value_or(7), 0, std::numeric_limits<int>::max()));
}

void SettingsController::setHistoryDays(int value) {
  if (!broken_ && value == historyDays()) return;
  // historyDays() is never below 0, so a negative value cannot pass as unchanged above and is
  // refused here, before anything is written.
  if (value < 0) {
    refuse(tr("historyDays takes 0 or more days, not %1").arg(value));
    return;
  }
  setSetting("historyDays", static_cast<std::int64_t>(value), tr("History: saved"));
}

QString SettingsController::organisationFile() const {
  return organisation_ ? QString::fromStdString(organisation_->file.string()) : QString();
}

QStringList SettingsController::lockedKeys() const {
  QStringList keys;
  // No organisation's file and a file without locked keys both give an empty list, which locks
  // nothing.
  if (!organisation_ || !organisation_->config.locked) return keys;
  for (const std::string& key : *organisation_->config.locked) keys << QString::fromStdString(key);
  return keys;
}

void SettingsController::setPinningSeconds(int value) {
  // The value counts as unchanged only when the user's file has the key itself. With the key
  // absent 0 is shown, and setting 0 still writes pinningSeconds = 0. Setting the history to the 7
  // days shown by default, by contrast, writes nothing.
  if (!broken_ && config_.pinningSeconds && value == pinningSeconds()) return;
  if (value < 0) {
    refuse(tr("pinningSeconds takes 0 or more seconds, not %1").arg(value));
    return;
  }
  setSetting("pinningSeconds", static_cast<std::int64_t>(value), tr("Pin time: saved"));
}

void SettingsController::setLogLevel(const QString& value) {
  // As with the pin time, choosing the level that is shown by default still writes the key when
  // the user's file lacks it.
  if (!broken_ && config_.logLevel && value == logLevel()) return;
  const auto parsed = settingValue("logLevel", toStd(value));
  // The parsed result is either the value to write or, as plain text, the reason why the level is
  // not accepted.
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    refuse(QString::fromStdString(*why));
    return;
  }
  setSetting("logLevel", std::get<ConfigValue>(parsed), tr("Log level: saved"));
}

void SettingsController::setSetting(std::string_view key, ConfigValue value, const QString& done) {
  // This test comes before the one for a broken file in edit(), so a locked key is refused as
  // locked in either case. The view carries its own length and need not end in a null, hence the
  // explicit size.
  if (lockedKeys().contains(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())))) {
    // The file would take it, but Corvane would ignore it: no change the user could see.
    refuse(tr("%1 is set by your organisation (%2): it cannot be changed here")
               .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                    organisationFile()));
    // Nothing has changed, but the signal makes its listeners read the values again, so a control
    // the user has just switched can return to the value in force.
    emit configChanged();
    return;
  }
  edit(SetKey{ConfigKeyPath::setting(std::string(key)), std::move(value)}, done);
}

// The titles stand in the order of the browser rows, so a position in this list is the row that
// addRule() takes. The profile in brackets tells apart two entries of the same browser.
QStringList SettingsController::browserTitles() const {
  QStringList titles;
  for (const SettingsBrowserModel::Row& row : browsers_.rows()) {
    titles << (row.browser.profile ? QStringLiteral("%1 (%2)").arg(
                                         row.title, QString::fromStdString(*row.browser.profile))
                                   : row.title);
  }
  return titles;
}

// The list comes from config_, not shown_, so it holds the user's own rules. The index given with
// each is the one removeRule() looks for.
QVariantList SettingsController::rules() const {
  QVariantList list;
  for (const ConfiguredRule& rule : config_.rules) {
    QStringList conditions;
    if (rule.from) conditions << tr("from %1").arg(toStringList(rule.from).join(", "));
    if (rule.domains) conditions << tr("domains %1").arg(toStringList(rule.domains).join(", "));
    if (rule.urls) conditions << tr("links %1").arg(toStringList(rule.urls).join(", "));
    QString outcome;
    // Asking goes first: a rule that has both ask and a browser is shown as asking.
    if (rule.ask.value_or(false)) {
      outcome = tr("ask with the picker");
    } else if (rule.browser) {
      outcome = tr("open in %1").arg(QString::fromStdString(*rule.browser));
      if (rule.profile)
        outcome += QStringLiteral(" (%1)").arg(QString::fromStdString(*rule.profile));
      if (rule.privateWindow.value_or(false)) outcome += tr(", private");
    }
    // The three texts go in with one call, which does not look for placeholders inside the texts
    // it inserts. With chained calls, a pattern containing %2 could be filled with the next
    // argument.
    const QString text =
        QStringLiteral("%1: %2 → %3")
            .arg(QString::fromStdString(rule.label()),
                 conditions.isEmpty() ? tr("every link") : conditions.join(tr(" and ")), outcome);
    list << QVariantMap{{QStringLiteral("index"), static_cast<int>(rule.index)},
                        {QStringLiteral("kind"), QStringLiteral("rule")},
                        {QStringLiteral("text"), text},
                        {QStringLiteral("warnings"),
                         tableWarnings_.value(TableKey(TableArray::rules, rule.index))}};
  }
  return list;
}

QVariantList SettingsController::rewrites() const {
  QVariantList list;
  for (const ConfiguredRewrite& rewrite : config_.rewrites) {
    // Replacing all three in one pass matters here too, since link patterns may hold percent
    // sequences such as %20.
    const QString text =
        QStringLiteral("%1: %2 → %3")
            .arg(QString::fromStdString(rewrite.label()), QString::fromStdString(rewrite.match),
                 QString::fromStdString(rewrite.replace));
    list << QVariantMap{{QStringLiteral("index"), static_cast<int>(rewrite.index)},
                        {QStringLiteral("kind"), QStringLiteral("rewrite")},
                        {QStringLiteral("text"), text},
                        {QStringLiteral("warnings"),
                         tableWarnings_.value(TableKey(TableArray::rewrites, rewrite.index))}};
  }
  return list;
}

QVariantList SettingsController::applications() const {
  // The first call builds the list and later calls return it as it was built, without asking for
  // the installed applications or sorting again.
  if (!applicationList_) {
    std::vector<InstalledApplication> installed = applications_.installedApplications();
    std::sort(installed.begin(), installed.end(),
              [](const InstalledApplication& a, const InstalledApplication& b) {
                // Case is ignored, so "beta" comes before "Gamma"; comparing plain character codes
                // would put every capital first.
                return QString::fromStdString(a.name).compare(QString::fromStdString(b.name),
                                                              Qt::CaseInsensitive) < 0;
              });
    QVariantList list;
    for (const InstalledApplication& application : installed) {
      list << QVariantMap{
          {QStringLiteral("desktopId"), QString::fromStdString(application.desktopId)},
          {QStringLiteral("name"), QString::fromStdString(application.name)},
          {QStringLiteral("iconSource"),
           QStringLiteral("image://browsericon/") +
               BrowserIconProvider::requestId(application.desktopId)}};
    }
    applicationList_ = std::move(list);
  }
  return *applicationList_;
}

// Edits.

void SettingsController::refuse(const QString& reason) {
  // The signal goes out even when the reason is the same as before, so that a repeated refusal can
  // be noticed again.
  editError_ = reason;
  emit editErrorChanged();
}

// True means that the refusal has already been reported and the caller has only to return false.
// The editing methods ask first, because browserAt() finds nothing while broken and the user would
// otherwise be told that the browser does not exist.
bool SettingsController::refusedWhileBroken() {
  if (!broken_) return false;
  refuse(tr("Nothing is changed while the configuration does not parse: %1").arg(brokenMessage()));
  return true;
}

// Every change to the file passes through here. False means that this change was not applied and
// editError_ says why; true means that the file was written and the state read again. The text in
// done is used only after a success.
bool SettingsController::edit(const ConfigEdit& change, const QString& done) {
  if (refusedWhileBroken()) return false;
  if (const std::optional<ConfigEditError> error = writer_.apply(change)) {
    refuse(QString::fromStdString(error->message()));
    // What the file holds now, which may be what another program saved.
    read();
    return false;
  }
  Log::shared().log("settings: " + toStd(done) + " in " + file_.string(), Log::Level::notice);
  // A success takes away the message of an earlier refusal, which would otherwise stand beside the
  // new status.
  if (!editError_.isEmpty()) {
    editError_.clear();
    emit editErrorChanged();
  }
  status_ = done;
  emit statusChanged();
  // This replaces config_ as a whole, so pointers and references into its browsers, rules or
  // rewrites, taken before the call, are no longer valid.
  read();
  return true;
}

// A row is the same index in config_.browsers and in browsers_, since check() makes one model row
// for each entry in order. The pointer is good until the next read(), and thus not beyond a call
// to edit().
const Browser* SettingsController::browserAt(int row) const {
  if (broken_ || row < 0 || static_cast<std::size_t>(row) >= config_.browsers.size()) {
    return nullptr;
  }
  return &config_.browsers[static_cast<std::size_t>(row)];
}

bool SettingsController::setShortcut(int row, const QString& shortcut) {
  if (refusedWhileBroken()) return false;
  const Browser* browser = browserAt(row);
  if (!browser) {
    refuse(tr("There is no browser %1 in the configuration").arg(row));
    return false;
  }
  const QString title = browsers_.rows().size() > static_cast<std::size_t>(row)
                            ? browsers_.rows()[static_cast<std::size_t>(row)].title
                            : QString::fromStdString(browser->name);
  const QString key = shortcut.trimmed();
  // Empty text, or only spaces, takes the shortcut away; an entry that has none is left alone and
  // counts as done.
  if (key.isEmpty()) {
    if (!browser->shortcut) return true;
    return edit(RemoveKey{ConfigKeyPath::browser(static_cast<std::size_t>(row), "shortcut")},
                tr("%1: no shortcut").arg(title));
  }
  // The picker takes the first character a key types.
  if (key.toUcs4().size() != 1) {
    // The count is of code points, not of QChars: a character outside the basic plane takes two
    // QChars and is accepted, while a letter followed by a separate combining accent is two code
    // points and is refused.
    refuse(tr("A shortcut is one key, not \"%1\"").arg(key));
    return false;
  }
  if (browser->shortcut && QString::fromStdString(*browser->shortcut) == key) return true;
  // The picker matches a key and its upper case: "f" and "F" would both take Shift+F.
  for (std::size_t i = 0; i < config_.browsers.size(); ++i) {
    const auto& other = config_.browsers[i].shortcut;
    // The row itself is passed over, so that its own "f" can be changed to "F".
    if (i == static_cast<std::size_t>(row) || !other) continue;
    // If another entry has "F", typing "f" is refused, and the message names the key as that entry
    // spells it.
    if (QString::fromStdString(*other).compare(key, Qt::CaseInsensitive) == 0) {
      const QString owner = i < browsers_.rows().size()
                                ? browsers_.rows()[i].title
                                : QString::fromStdString(config_.browsers[i].name);
      refuse(tr("%1 is already the shortcut of %2").arg(QString::fromStdString(*other), owner));
      return false;
    }
  }
  return edit(SetKey{ConfigKeyPath::browser(static_cast<std::size_t>(row), "shortcut"), toStd(key)},
              tr("%1: shortcut %2").arg(title, key));
}

// The caller reads the current value before the row is checked here, so for a row that does not
// exist it passes false. That does no harm to the result, because the row is refused before the
// two values are compared.
bool SettingsController::setBrowserFlag(int row, const char* key, bool value, bool current,
                                        const QString& done) {
  if (refusedWhileBroken()) return false;
  if (!browserAt(row)) {
    refuse(tr("There is no browser %1 in the configuration").arg(row));
    return false;
  }
  if (value == current) return true;
  // The path holds the row and key by itself and does not point into config_, so it can be handed
  // to edit().
  const auto path = ConfigKeyPath::browser(static_cast<std::size_t>(row), key);
  // Absent is false: switching off takes the key out rather than writing false.
  if (value) return edit(SetKey{path, true}, done);
  return edit(RemoveKey{path}, done);
}

// Each step is an edit of its own, with its own write and reading. With rows 0 and 2 as defaults
// and row 1 chosen, the key goes from 0, then from 2, and then row 1 gets it. The old ones go
// first, so the steps never add to the number of defaults.
bool SettingsController::setDefault(int row, bool isDefault) {
  if (refusedWhileBroken()) return false;
  const Browser* browser = browserAt(row);
  if (browser && isDefault && !browser->isDefault.value_or(false)) {
    // One default, as with radio buttons: selection takes the first it finds, so a second one
    // would look chosen and never be.
    for (std::size_t i = 0; i < config_.browsers.size(); ++i) {
      if (i == static_cast<std::size_t>(row) || !config_.browsers[i].isDefault.value_or(false)) {
        continue;
      }
      // edit() replaces config_ during the loop, which is why the loop goes by index and looks the
      // entry up afresh each time. A failed step ends the whole change before the new default is
      // written.
      if (!edit(RemoveKey{ConfigKeyPath::browser(i, "default")}, tr("No longer the default"))) {
        return false;
      }
    }
  }
  // The pointer taken at the top may refer to entries that the edits above have replaced, so it is
  // taken again.
  browser = browserAt(row);
  return setBrowserFlag(row, "default", isDefault, browser && browser->isDefault.value_or(false),
                        isDefault ? tr("Default browser: saved") : tr("No longer the default"));
}

bool SettingsController::setHidden(int row, bool hidden) {
  // A null pointer here is no error yet: setBrowserFlag() reports a broken file or a missing row
  // itself.
  const Browser* browser = browserAt(row);
  return setBrowserFlag(row, "hidden", hidden, browser && browser->hidden.value_or(false),
                        hidden ? tr("Hidden from the picker") : tr("Shown in the picker"));
}

bool SettingsController::setPrivateWindow(int row, bool privateWindow) {
  const Browser* browser = browserAt(row);
  // The key in the file is "private", although the field is called privateWindow.
  return setBrowserFlag(row, "private", privateWindow,
                        browser && browser->privateWindow.value_or(false),
                        privateWindow ? tr("Opens private windows") : tr("Opens normal windows"));
}

bool SettingsController::setProfile(int row, const QString& profile) {
  if (refusedWhileBroken()) return false;
  const Browser* browser = browserAt(row);
  if (!browser) {
    refuse(tr("There is no browser %1 in the configuration").arg(row));
    return false;
  }
  const auto path = ConfigKeyPath::browser(static_cast<std::size_t>(row), "profile");
  // Empty text stands for no profile and takes the key out. Other text is written exactly as
  // given, without trimming.
  if (profile.isEmpty()) {
    if (!browser->profile) return true;
    return edit(RemoveKey{path}, tr("No profile"));
  }
  if (browser->profile && QString::fromStdString(*browser->profile) == profile) return true;
  return edit(SetKey{path, toStd(profile)}, tr("Profile %1: saved").arg(profile));
}

// The list is empty both for a row that does not exist and for a browser whose profiles are not
// known.
QStringList SettingsController::profilesOf(int row) const {
  QStringList names;
  const Browser* browser = browserAt(row);
  if (!browser) return names;
  if (const auto profiles = applications_.browserProfiles(browser->name)) {
    for (const BrowserProfile& profile : profiles->profiles) {
      names << QString::fromStdString(profile.name);
    }
  }
  return names;
}

bool SettingsController::addListItem(int row, ListKey key, const QString& value) {
  if (refusedWhileBroken()) return false;
  const Browser* browser = browserAt(row);
  if (!browser) {
    refuse(tr("There is no browser %1 in the configuration").arg(row));
    return false;
  }
  // The item is trimmed before it is tested, compared and written, so " a " and "a" count as the
  // same one.
  const QString item = value.trimmed();
  const QString keyName =
      QString::fromLatin1(listKeyName(key).data(), static_cast<qsizetype>(listKeyName(key).size()));
  if (item.isEmpty()) {
    refuse(tr("An empty text in %1 would match nothing").arg(keyName));
    return false;
  }
  const auto& list = listOf(*browser, key);
  // A browser's arguments are a command line, where a word may come twice.
  if (key != ListKey::Arguments && list &&
      std::find(list->begin(), list->end(), toStd(item)) != list->end()) {
    // The texts are compared exactly, so two that differ in case are different items.
    refuse(tr("%1 is in %2 already").arg(item, keyName));
    return false;
  }
  return edit(AppendString{ConfigKeyPath::browser(static_cast<std::size_t>(row),
                                                  std::string(listKeyName(key))),
                           toStd(item)},
              tr("%1 added to %2").arg(item, keyName));
}

bool SettingsController::removeListItem(int row, ListKey key, int index) {
  if (refusedWhileBroken()) return false;
  const Browser* browser = browserAt(row);
  const auto* list = browser ? &listOf(*browser, key) : nullptr;
  // The order of the tests matters: first that there is a browser, then that it has the key, and
  // only then is the index held against the size of the list.
  if (!list || !*list || index < 0 || static_cast<std::size_t>(index) >= (*list)->size()) {
    refuse(tr("There is no such item to remove"));
    return false;
  }
  // The change is made to a copy, because config_ follows the file and is replaced only by reading
  // it.
  std::vector<std::string> kept = **list;
  const QString removed = QString::fromStdString(kept[static_cast<std::size_t>(index)]);
  kept.erase(kept.begin() + index);
  const auto path =
      ConfigKeyPath::browser(static_cast<std::size_t>(row), std::string(listKeyName(key)));
  const QString done = tr("%1 removed").arg(removed);
  // Removing the last item takes the key out instead of leaving an empty list. From "a", "b",
  // removing index 0 writes the list "b"; removing index 0 again removes the key.
  if (kept.empty()) return edit(RemoveKey{path}, done);
  return edit(SetKey{path, std::move(kept)}, done);
}

bool SettingsController::moveBrowser(int from, int to) {
  if (refusedWhileBroken()) return false;
  const int count = static_cast<int>(config_.browsers.size());
  if (broken_ || from < 0 || to < 0 || from >= count || to >= count) {
    refuse(tr("A browser moves only among the configured ones"));
    return false;
  }
  if (from == to) return true;
  // The bounds were checked against config_.browsers, and the model has as many rows, so this
  // access stays in range.
  const QString title = browsers_.rows()[static_cast<std::size_t>(from)].title;
  // Places are counted from 1 for the reader: moving to index 0 says place 1. After the write,
  // read() leads to setRows(), which recognises a single moved row and keeps the view's delegates.
  return edit(
      MoveTable{TableArray::browsers, static_cast<std::size_t>(from), static_cast<std::size_t>(to)},
      tr("%1 moved to place %2").arg(title).arg(to + 1));
}

// Rules and rewrites.

bool SettingsController::addRule(RuleCondition condition, const QString& value, int browserRow) {
  if (refusedWhileBroken()) return false;
  const QString item = value.trimmed();
  if (item.isEmpty()) {
    refuse(tr("A rule needs something to match: a domain, a link pattern or an application"));
    return false;
  }
  // Each rule added here has exactly one condition, written as a list with one item.
  const char* key = condition == RuleCondition::Domains ? "domains"
                    : condition == RuleCondition::Urls  ? "urls"
                                                        : "from";
  std::vector<std::pair<std::string, ConfigValue>> keys{
      {key, std::vector<std::string>{toStd(item)}}};
  QString outcome;
  // A negative row stands for the picker. Any other is a row of the browser list and must exist.
  if (browserRow < 0) {
    keys.emplace_back("ask", true);
    outcome = tr("the picker asks");
  } else {
    const Browser* browser = browserAt(browserRow);
    if (!browser) {
      refuse(tr("There is no browser %1 in the configuration").arg(browserRow));
      return false;
    }
    // The rule stores the browser's name and profile, not its row, so moving the browsers about
    // later does not change what the rule names.
    keys.emplace_back("browser", browser->name);
    if (browser->profile) keys.emplace_back("profile", *browser->profile);
    outcome = QString::fromStdString(browser->displayName());
  }
  return edit(AddTable{TableArray::rules, std::move(keys)},
              tr("Rule added: %1 → %2").arg(item, outcome));
}

bool SettingsController::removeRule(int index) {
  if (refusedWhileBroken()) return false;
  // The index is held against the number each rule carries, the same one that rules() hands to the
  // view, rather than against a position in the vector.
  if (index < 0 ||
      std::none_of(config_.rules.begin(), config_.rules.end(), [index](const ConfiguredRule& rule) {
        return rule.index == static_cast<std::size_t>(index);
      })) {
    refuse(tr("There is no rule %1 in the configuration").arg(index));
    return false;
  }
  return edit(RemoveTable{TableArray::rules, static_cast<std::size_t>(index)},
              tr("rules[%1] removed").arg(index));
}

bool SettingsController::moveRule(int from, int to) {
  return moveTable(TableArray::rules, from, to,
                   tr("rules[%1] moved to rules[%2]").arg(from).arg(to));
}

bool SettingsController::addRewrite(const QString& match, const QString& replace) {
  if (refusedWhileBroken()) return false;
  // Both texts are required, and spaces alone count as missing; what is written below is trimmed
  // as well.
  if (match.trimmed().isEmpty() || replace.trimmed().isEmpty()) {
    refuse(tr("A rewrite needs a link pattern to match and the link to make of it"));
    return false;
  }
  return edit(AddTable{TableArray::rewrites,
                       {{"match", toStd(match.trimmed())}, {"replace", toStd(replace.trimmed())}}},
              tr("Rewrite added: %1 → %2").arg(match.trimmed(), replace.trimmed()));
}

bool SettingsController::removeRewrite(int index) {
  if (refusedWhileBroken()) return false;
  if (index < 0 || std::none_of(config_.rewrites.begin(), config_.rewrites.end(),
                                [index](const ConfiguredRewrite& rewrite) {
                                  return rewrite.index == static_cast<std::size_t>(index);
                                })) {
    refuse(tr("There is no rewrite %1 in the configuration").arg(index));
    return false;
  }
  return edit(RemoveTable{TableArray::rewrites, static_cast<std::size_t>(index)},
              tr("rewrites[%1] removed").arg(index));
}

bool SettingsController::moveRewrite(int from, int to) {
  return moveTable(TableArray::rewrites, from, to,
                   tr("rewrites[%1] moved to rewrites[%2]").arg(from).arg(to));
}

// Rules and rewrites share this check. Both places must lie within the present count: with three
// tables 0 to 2 are accepted and 3 is refused. Moving a table to its own place succeeds without a
// write.
bool SettingsController::moveTable(TableArray array, int from, int to, const QString& done) {
  if (refusedWhileBroken()) return false;
  const int count =
      static_cast<int>(array == TableArray::rules ? config_.rules.size() : config_.rewrites.size());
  if (from < 0 || to < 0 || from >= count || to >= count) {
    refuse(tr("A table moves only among the others of its kind"));
    return false;
  }
  if (from == to) return true;
  return edit(MoveTable{array, static_cast<std::size_t>(from), static_cast<std::size_t>(to)}, done);
}

// Reading.

void SettingsController::reload() {
  read();
}

void SettingsController::read() {
  // The text is taken before the parse. If another program saves in between, lastText_ holds the
  // older text, so the watcher's comparison finds a difference and reads again. The other way
  // round, the new text could be noted beside an old configuration and the change would be missed.
  lastText_ = readText(file_);
  auto result = writer_.read();
  if (auto* error = std::get_if<ConfigEditError>(&result)) {
    // config_ and shown_ keep the values of the last good reading, so having a value there does
    // not mean that the file parses; broken_ has to be asked for that.
    broken_ = std::move(*error);
    browsers_.setRows({});
    warnings_.clear();
    settingWarnings_.clear();
    emit configChanged();
    retry();
    return;
  }
  // This has to be cleared before retry() below, which shows no outcome as long as it is set.
  broken_.reset();
  config_ = std::move(std::get<Config>(result));
  // The two are kept apart because an edit addresses entries by their index in the user's file,
  // while the settings shown include what the organisation's file contributes.
  shown_ = organisation_ ? joinConfigs(*organisation_, config_).config : config_;
  // The rows and warnings are rebuilt before configChanged goes out, so that listeners reading
  // them find the new ones.
  check();
  emit configChanged();
  retry();
}

void SettingsController::check() {
  // There is one list of warnings for each entry, filled by entry index and handed to the row with
  // the same index below.
  std::vector<QStringList> browserWarnings(config_.browsers.size());
  warnings_.clear();
  settingWarnings_.clear();
  tableWarnings_.clear();
  const std::optional<std::string>& text = lastText_;
  const ConfigCheckContext beside{.beside = organisation_ ? &*organisation_ : nullptr};
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file_, applications_, beside)) {
    const QString message = QString::fromStdString(diagnostic.message);
    const QString severity =
        diagnostic.severity == ConfigDiagnostic::Severity::error ? tr("error") : tr("warning");
    // A message that belongs to no line has a line number of 0 or less; it is listed without a
    // number and is not tied to a row, table or key.
    warnings_ << (diagnostic.line > 0
                      ? tr("line %1: %2: %3").arg(diagnostic.line).arg(severity, message)
                      : tr("%1: %2").arg(severity, message));
    if (!text || diagnostic.line <= 0) continue;
    // The line is traced back to what it belongs to: a table of an array, as with index 2 for the
    // third browser, or else a setting's key.
    const LinePlace place = placeOfLine(*text, diagnostic.line);
    if (place.table && place.table->array == TableArray::browsers &&
        place.table->index < browserWarnings.size()) {
      browserWarnings[place.table->index] << message;
    } else if (place.table) {
      tableWarnings_[TableKey(place.table->array, place.table->index)] << message;
    } else if (!place.table && !place.key.empty()) {
      // Several messages about one key are joined with line breaks into a single text.
      const QString key = QString::fromStdString(place.key);
      const QString before = settingWarnings_.value(key).toString();
      settingWarnings_[key] = before.isEmpty() ? message : before + QLatin1Char('\n') + message;
    }
  }
  std::vector<SettingsBrowserModel::Row> rows;
  for (std::size_t i = 0; i < config_.browsers.size(); ++i) {
    const Browser& browser = config_.browsers[i];
    SettingsBrowserModel::Row row;
    row.browser = browser;
    // Without an installed application to give a name, the title falls back to the name written in
    // the configuration.
    row.title =
        QString::fromStdString(applications_.applicationName(browser.name).value_or(browser.name));
    row.installed = browser.isInstalled(applications_);
    row.warnings = browserWarnings[i];
    rows.push_back(std::move(row));
  }
  // This runs after every good reading, and setRows() drops a list equal to the one shown, so a
  // change elsewhere in the file leaves the browser rows untouched.
  browsers_.setRows(std::move(rows));
}

void SettingsController::openConfigInEditor() {
  FileOpener opener({}, {}, applications_, starter_);
  // An error is the only thing reported here. What the user then saves in the editor arrives
  // through the watcher.
  if (const auto error = opener.open(file_.string(), false)) {
    Log::shared().log("cannot open config to edit: " + describe(*error), Log::Level::debug);
    refuse(tr("Cannot open %1: %2").arg(configPath(), QString::fromStdString(describe(*error))));
  }
}

// Try a link.

void SettingsController::setTrialLink(const QString& link) {
  // The text is compared untrimmed, so a typed space counts as a change, although retry() trims
  // the link it tries.
  if (link == trialLink_) return;
  trialLink_ = link;
  retry();
}

void SettingsController::setTrialSource(const QString& desktopId) {
  if (desktopId == trialSource_) return;
  trialSource_ = desktopId;
  retry();
}

void SettingsController::retry() {
  const QString link = trialLink_.trimmed();
  // With nothing to try, or nothing valid to try it with, the last outcome is cleared so that it
  // does not stand beside a link it was not worked out for.
  if (link.isEmpty() || broken_) {
    trialOutcome_.clear();
    trialTrace_.clear();
    emit trialChanged();
    return;
  }
  std::optional<FocusAppInfo> source;
  // An empty source leaves the optional unset, and the link is traced as one whose source is not
  // given.
  if (!trialSource_.isEmpty()) {
    const std::string id = toStd(trialSource_);
    // Rules name an application as focus records do: by its entry's Name.
    source = FocusAppInfo{id, applications_.applicationName(id).value_or(id),
                          Date(std::chrono::system_clock::now())};
  }
  RouteReport report;
  report.sourceGivenHow = "chosen in Try a link";
  report.notAskedBecause = "Try a link never asks the network";
  NoExpansion resolver;
  // Each key typed runs the road again; what it would log is in the trace shown, and the log
  // keeps a launch's lines and the window's changes.
  const QuietLog quiet(Log::Level::warning);
  // The trace gets its own copy of the configuration, held by a shared pointer, so it does not
  // depend on config_ staying unchanged.
  traceRoute(report, std::make_shared<const Config>(config_), applications_, starter_, storage_,
             resolver, {toStd(link)}, std::move(source));
  // A source reading that the storage already has is used again; only without one is the store
  // asked afresh.
  auto last = storage_.lastSourceReading();
  const SourceReading store = last ? std::move(*last) : storage_.readSourceApplication();
  trialOutcome_ = outcomeOf(report);
  trialTrace_ =
      QString::fromStdString(explainText(report, store, Date(std::chrono::system_clock::now())));
  // The signal comes last, when outcome and trace both describe the same report.
  emit trialChanged();
}

}  // namespace corvane
