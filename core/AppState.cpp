/*
 * Holds the links awaiting a choice as a queue and mirrors its head in url_. Observers run
 * synchronously, in registration order, after the state has changed.
 */
#include "AppState.h"

#include <utility>

namespace corvane {

AppState::AppState(std::shared_ptr<const Config> config, BrowsersModel& browsers)
    : config_(std::move(config)), browsers_(browsers) {
  // Reads config_, since the parameter was moved from and is null by now.
  browsers_.setBrowsers(config_->browsers);
}

void AppState::setOpeningLink(bool value) {
  if (openingLink_ == value) return;
  openingLink_ = value;
  for (auto& observer : openingLinkObservers_) observer();
}

void AppState::setUrl(std::optional<std::string> url) {
  // An equal url still goes on when others wait: with a, b queued, setUrl(a) must drop b.
  if (url_ == url && offered_.size() <= 1) return;
  offered_.clear();
  if (url) offered_.push_back(*url);
  url_ = std::move(url);
  for (auto& observer : urlObservers_) observer();
}

void AppState::offerLink(std::string link) {
  offered_.push_back(std::move(link));
  // Just a formerly empty queue gets a new head here.
  if (offered_.size() == 1) url_ = offered_.front();
  // The count changes what the picker shows even when the offered link stays.
  for (auto& observer : urlObservers_) observer();
}

void AppState::takeOfferedLink() {
  if (offered_.empty()) return;
  offered_.pop_front();
  url_ = offered_.empty() ? std::nullopt : std::optional<std::string>(offered_.front());
  for (auto& observer : urlObservers_) observer();
}

void AppState::onOpeningLinkChanged(std::function<void()> observer) {
  openingLinkObservers_.push_back(std::move(observer));
}

void AppState::onUrlChanged(std::function<void()> observer) {
  urlObservers_.push_back(std::move(observer));
}

}  // namespace corvane
