#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/LinkHistory.h"

namespace corvane {

/// `corvane history [--json]`: the routed links the history keeps, newest first; 0.
int runHistory(bool json);

/// `corvane reopen N --in BROWSER`: opens the link numbered `number` again in the entry
/// `entry` (its name, or name/profile) and adds it to the history; 0 once the browser started,
/// 1 when it cannot start, 2 when there is no such link or entry.
int runReopen(std::int64_t number, const std::string& entry);

/// The history as `corvane history` prints it: one line a link, its number first.
std::string historyText(const std::vector<HistoryEntry>& entries);
std::string historyJson(const std::vector<HistoryEntry>& entries);

}  // namespace corvane
