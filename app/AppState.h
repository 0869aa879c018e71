#pragma once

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

  /// The link the picker offers; absent while routing has not given up on one.
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(std::optional<std::string> url);

  void onOpeningLinkChanged(std::function<void()> observer);
  void onUrlChanged(std::function<void()> observer);

 private:
  std::shared_ptr<const Config> config_;
  BrowsersModel& browsers_;
  bool openingLink_ = false;
  std::optional<std::string> url_;
  std::vector<std::function<void()>> openingLinkObservers_;
  std::vector<std::function<void()>> urlObservers_;
};

}  // namespace corvane
