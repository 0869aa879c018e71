#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

class BrowsersModel;
class Storage;

/// One rule tried for a link, as `corvane explain` shows it.
struct RuleStep {
  /// "running", "app", "domain", "default" or "pin".
  std::string rule;
  /// The browser the rule belongs to; empty for a rule of no single browser.
  std::string browser;
  bool matched = false;
  /// Why it matched or did not, in words.
  std::string reason;
};

/// Decides which browser opens `link`: the single running browser, the source-application
/// rules, the domain rules, the default browser, then the pin, logging every step. None when
/// no rule decides. With `trace`, every rule tried is appended to it as well.
std::optional<Browser> selectBrowser(const std::string& link,
                                     const std::optional<FocusAppInfo>& sourceApp,
                                     const BrowsersModel& model, const Storage& storage, Date now,
                                     std::vector<RuleStep>* trace = nullptr);

/// "source application unknown (why)", the why from the store's latest reading: how the
/// application rule passes when no record is believed.
std::string unknownSourceText(const Storage& storage);

/// ["a", "b"], or [] for an empty list.
std::string quotedList(const std::vector<std::string>& items);

/// 2024-05-01 10:00:00 +0000
std::string formatPinTime(Date time);

}  // namespace corvane
