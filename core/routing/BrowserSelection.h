#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "routing/Rules.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

class BrowsersModel;

/// One rule tried for a link, as `corvane explain` shows it.
struct RuleStep {
  /// The rule's kind: "rule", "running", "app", "domain", "default" or "pin".
  std::string rule;
  /// The browser the rule belongs to; empty for a rule of no single browser.
  std::string browser;
  bool matched = false;
  /// Why it matched or did not, in words.
  std::string reason;
};

/// Where a link came from, as far as the store knows.
struct LinkSource {
  std::optional<FocusAppInfo> app;
  /// "source application unknown (why)" when there is no `app`.
  std::string unknown = {};
};

/// "source application unknown (why)": how the application rule passes when no record is
/// believed; `why` as the store's reading gives it, if it gives one.
std::string unknownSourceText(const std::string& why);

/// Decides which browser opens `link` by trying `routingRules()` in order, logging every
/// step. None when no rule decides. With `trace`, every rule tried is appended to it as well.
/// `readPin` is called only when the pin rule is reached.
/// With `decidedBy`, what decided is written there: the rule's kind ("domain", "default", ...)
/// or, for a `[[rules]]` table, its label.
std::optional<Browser> selectBrowser(const std::string& link, const LinkSource& source,
                                     const BrowsersModel& model,
                                     const std::function<Pin()>& readPin, Date now,
                                     std::vector<RuleStep>* trace = nullptr,
                                     std::string* decidedBy = nullptr,
                                     const LastInFront& lastInFront = {});

}  // namespace corvane
