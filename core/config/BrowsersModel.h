#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"

namespace corvane {

class Applications;

/// Holder of the configured browsers and the configuration; `availableBrowsers` is the
/// validated list that routing and the picker use, computed afresh on every call.
class BrowsersModel {
 public:
  BrowsersModel(std::vector<Browser> browsers, std::shared_ptr<const Config> config,
                const Applications& applications);

  const std::vector<Browser>& browsers() const { return browsers_; }
  void setBrowsers(std::vector<Browser> browsers);
  const std::shared_ptr<const Config>& config() const { return config_; }
  void setConfig(std::shared_ptr<const Config> config) { config_ = std::move(config); }

  /// Called after `browsers` changed.
  void onBrowsersChanged(std::function<void()> observer);

  /// Whether `availableBrowsers` logs the browsers it leaves out for not being installed.
  enum class MissingBrowsers { warn, ignore };

  /// The configured browsers that are installed (and running, with useOnlyRunningBrowsers), in
  /// configuration order. Routing asks with `warn`, once per link; the views, which ask again
  /// on every update, with `ignore`, so that a missing browser is logged once per link.
  std::vector<Browser> availableBrowsers(MissingBrowsers missing = MissingBrowsers::warn) const;
  /// Why a configured browser is not among `availableBrowsers`: not running (with
  /// useOnlyRunningBrowsers), not installed, or its entry unusable; none when it is available.
  /// For explanations: it asks the session afresh each time.
  std::optional<std::string> whyUnavailable(const Browser& browser) const;

  const Applications& applications() const { return applications_; }

 private:
  std::vector<Browser> browsers_;
  std::shared_ptr<const Config> config_;
  const Applications& applications_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace corvane
