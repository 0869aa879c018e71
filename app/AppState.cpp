/*
 * Holds the program's state and calls observers synchronously, in the order they registered, after
 * a value really changed.
 */
#include "AppState.h"

#include <utility>

namespace corvane {

AppState::AppState(std::shared_ptr<const Config> config, BrowsersModel& browsers)
    : config_(std::move(config)), browsers_(browsers) {
  browsers_.setBrowsers(config_->browsers);
}

void AppState::setOpeningLink(bool value) {
  if (openingLink_ == value) return;
  openingLink_ = value;
  for (auto& observer : openingLinkObservers_) observer();
}

void AppState::setUrl(std::optional<std::string> url) {
  if (url_ == url) return;
  url_ = std::move(url);
  for (auto& observer : urlObservers_) observer();
}

// An observer hears only later changes, not the current value, and must not register another for
// the same value while being called.
void AppState::onOpeningLinkChanged(std::function<void()> observer) {
  openingLinkObservers_.push_back(std::move(observer));
}

void AppState::onUrlChanged(std::function<void()> observer) {
  urlObservers_.push_back(std::move(observer));
}

}  // namespace corvane
