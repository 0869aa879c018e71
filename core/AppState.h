#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/BrowsersModel.h"
#include "config/Config.h"

namespace corvane {

/// The observable state of the running program. Touched only on the main thread.
class AppState {
 public:
  AppState(std::shared_ptr<const Config> config, BrowsersModel& browsers);

  const Config& config() const { return *config_; }
  const std::shared_ptr<const Config>& sharedConfig() const { return config_; }
  BrowsersModel& browsers() const { return browsers_; }

  bool openingLink() const { return openingLink_; }
  void setOpeningLink(bool value);

  /// The link the picker offers: the first of the links no rule decided, in the order they
  /// were decided on; absent while there is none.
  const std::optional<std::string>& url() const { return url_; }
  /// Offers `url` alone, or nothing: the links waiting behind the offered one go.
  void setUrl(std::optional<std::string> url);
  /// Queues a link that no rule decided behind those already offered.
  void offerLink(std::string link);
  /// The offered link was chosen for (or given up): the next waiting link is offered.
  void takeOfferedLink();
  /// How many links the picker has to choose for, the offered one included.
  std::size_t offeredLinkCount() const { return offered_.size(); }
  /// Every link the picker has to choose for, the offered one first.
  const std::deque<std::string>& offeredLinks() const { return offered_; }

  /// Whether the clipboard holds a link this process serves: a copy lives only as long as the
  /// program that made it, where no clipboard manager takes it over, so the process stays.
  bool servingClipboard() const { return servingClipboard_; }
  void setServingClipboard(bool serving) { servingClipboard_ = serving; }

  void onOpeningLinkChanged(std::function<void()> observer);
  void onUrlChanged(std::function<void()> observer);

 private:
  std::shared_ptr<const Config> config_;
  BrowsersModel& browsers_;
  bool openingLink_ = false;
  bool servingClipboard_ = false;
  // url_ mirrors offered_.front(), for the views that bind to one link.
  std::optional<std::string> url_;
  std::deque<std::string> offered_;
  std::vector<std::function<void()>> openingLinkObservers_;
  std::vector<std::function<void()>> urlObservers_;
};

}  // namespace corvane
