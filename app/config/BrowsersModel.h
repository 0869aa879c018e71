#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/Config.h"

namespace corvane {

class Workspace;

/// Holder of the configured browsers and the configuration; `availableBrowsers` is the
/// validated list that routing and the picker use, computed afresh on every call.
class BrowsersModel {
 public:
  BrowsersModel(std::vector<Browser> browsers, std::shared_ptr<const Config> config,
                const Workspace& workspace);

  const std::vector<Browser>& browsers() const { return browsers_; }
  void setBrowsers(std::vector<Browser> browsers);
  const std::shared_ptr<const Config>& config() const { return config_; }
  void setConfig(std::shared_ptr<const Config> config) { config_ = std::move(config); }

  /// Called after `browsers` changed.
  void onBrowsersChanged(std::function<void()> observer);

  std::vector<Browser> availableBrowsers() const;

  const Workspace& workspace() const { return workspace_; }

 private:
  std::vector<Browser> browsers_;
  std::shared_ptr<const Config> config_;
  const Workspace& workspace_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace corvane
