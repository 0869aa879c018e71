/*
 * Lists the latest links of the history for QML and opens one of them again in another entry.
 * refresh() turns history entries into maps and signals only a real difference; openIn() hands the
 * choice to reopenLink(), reports through status_, and refreshes after a success. Both open the
 * history anew from the default database path, so no handle is kept between calls.
 */
#include "ui/RecentLinksController.h"

#include <QUrl>
#include <chrono>
#include <variant>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "routing/Reopen.h"
#include "routing/Rules.h"
#include "storage/LinkHistory.h"
#include "storage/Storage.h"
#include "ui/UiServices.h"

namespace corvane {

RecentLinksController::RecentLinksController(AppState& state, const Applications& applications,
                                             ApplicationStarter& starter, QObject* parent)
    : QObject(parent), state_(state), applications_(applications), starter_(starter) {
  refresh();
}

RecentLinksController* RecentLinksController::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  return services ? new RecentLinksController(services->appState, services->applications,
                                              services->starter)
                  : nullptr;
}

QStringList RecentLinksController::entries() const {
  QStringList keys;
  for (const Browser& browser : state_.browsers().browsers()) {
    const QString key = QString::fromStdString(browser.entryKey());
    // openIn() gets nothing but the key, so two entries with the same key could not be told apart
    // there: the first is listed, a later one is not.
    if (!keys.contains(key)) keys << key;
  }
  return keys;
}

void RecentLinksController::refresh() {
  const LinkHistory history(Storage::defaultDatabasePath());
  QVariantList links;
  for (const HistoryEntry& entry : history.recent(LinkHistory::keptDays(state_.config()),
                                                  Date(std::chrono::system_clock::now()), kShown)) {
    const QString link = QString::fromStdString(entry.link);
    // A link without an authority part, such as a mailto link, has an empty host; the whole link
    // then stands in for it below.
    const QString host = QUrl(link).host();
    links << QVariantMap{{"number", static_cast<qlonglong>(entry.number)},
                         {"time", QString::fromStdString(formatPinTime(entry.time))},
                         {"link", link},
                         {"host", host.isEmpty() ? link : host},
                         {"browser", QString::fromStdString(entry.browser)},
                         {"rule", QString::fromStdString(entry.rule)}};
  }
  // An equal list ends here without a signal, so the view keeps its delegates.
  if (links == links_) return;
  links_ = std::move(links);
  emit linksChanged();
}

bool RecentLinksController::openIn(int number, const QString& entry) {
  LinkHistory history(Storage::defaultDatabasePath());
  // The entries as the window lists them.
  Config config = state_.config();
  // The entries are replaced in this copy alone; the configuration held by the state stays as it
  // is.
  config.browsers = state_.browsers().browsers();
  const auto result =
      reopenLink(config, history, number, entry.toStdString(), applications_, starter_);
  if (const auto* failure = std::get_if<ReopenFailure>(&result)) {
    status_ = tr("Not opened: %1").arg(QString::fromStdString(failure->message));
    emit statusChanged();
    return false;
  }
  //: A link of the recent links, opened again in another browser.
  status_ = tr("Opened in %1").arg(entry);
  emit statusChanged();
  refresh();
  return true;
}

}  // namespace corvane
