#include "ui/AppStateModel.h"

#include <QPointer>
#include <QUrl>

#include "AppState.h"
#include "ui/UiServices.h"

namespace corvane {

AppStateModel::AppStateModel(AppState& state, QObject* parent) : QObject(parent), state_(state) {
  // AppState keeps its observers for its whole life; an engine (and this adapter) may go
  // first, in tests, so the observers hold a guarded pointer.
  QPointer<AppStateModel> self(this);
  state_.onOpeningLinkChanged([self] {
    if (!self) return;
    emit self->openingLinkChanged();
    emit self->windowTitleChanged();
  });
  state_.onUrlChanged([self] {
    if (!self) return;
    emit self->urlChanged();
    emit self->windowTitleChanged();
  });
}

AppStateModel* AppStateModel::create(QQmlEngine*, QJSEngine*) {
  UiServices* services = UiServices::current();
  return services ? new AppStateModel(services->appState) : nullptr;
}

bool AppStateModel::openingLink() const {
  return state_.openingLink();
}

QString AppStateModel::url() const {
  return state_.url() ? QString::fromStdString(*state_.url()) : QString();
}

bool AppStateModel::hasLink() const {
  return state_.url().has_value();
}

QString AppStateModel::host() const {
  return state_.url() ? QUrl(url()).host() : QString();
}

int AppStateModel::offeredLinkCount() const {
  return static_cast<int>(state_.offeredLinkCount());
}

Qt::WindowFlags AppStateModel::windowFlags() const {
  return openingLink() ? (Qt::Window | Qt::FramelessWindowHint) : Qt::Window;
}

QString AppStateModel::windowTitle() const {
  // While the link is still being routed the window only shows progress.
  if (!openingLink() || !state_.url()) return QStringLiteral("Corvane");
  return pickerTitle(url(), offeredLinkCount());
}

QString AppStateModel::pickerTitle(const QString& link, int count) {
  const QString host = QUrl(link).host();
  const QString what = host.isEmpty() ? link : host;
  if (count > 1) {
    //: The picker window's name with several links waiting: the first, then its place.
    return tr("Choose a browser for %1, 1 of %2").arg(what).arg(count);
  }
  //: The picker window's name: what it is for, and the host of the link it chooses for.
  return tr("Choose a browser for %1").arg(what);
}

}  // namespace corvane
