#include "ui/AppStateModel.h"

#include <QPointer>

#include "AppState.h"
#include "ui/UiServices.h"

namespace corvane {

AppStateModel::AppStateModel(AppState& state, QObject* parent) : QObject(parent), state_(state) {
  // AppState keeps its observers for its whole life; an engine (and this adapter) may go
  // first, in tests, so the observers hold a guarded pointer.
  QPointer<AppStateModel> self(this);
  state_.onOpeningLinkChanged([self] {
    if (self) emit self->openingLinkChanged();
  });
  state_.onUrlChanged([self] {
    if (self) emit self->urlChanged();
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

int AppStateModel::offeredLinkCount() const {
  return static_cast<int>(state_.offeredLinkCount());
}

Qt::WindowFlags AppStateModel::windowFlags() const {
  return openingLink() ? (Qt::Window | Qt::FramelessWindowHint) : Qt::Window;
}

}  // namespace corvane
