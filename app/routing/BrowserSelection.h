#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

class BrowsersModel;
class Storage;

/// Decides which browser opens `link`: the single running browser, the source-application
/// rules, the domain rules, the default browser, then the pin, logging every step. None when
/// no rule decides.
std::optional<Browser> selectBrowser(const std::string& link,
                                     const std::optional<FocusAppInfo>& sourceApp,
                                     const BrowsersModel& model, const Storage& storage, Date now);

/// ["a", "b"], or [] for an empty list.
std::string quotedList(const std::vector<std::string>& items);

/// 2024-05-01 10:00:00 +0000
std::string formatPinTime(Date time);

}  // namespace corvane
