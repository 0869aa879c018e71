#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "config/Config.h"
#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"
#include "storage/LinkHistory.h"

namespace corvane {

/// Why a link of the history was not opened again.
struct ReopenFailure {
  enum class Kind {
    /// The history keeps no link of that number (within `historyDays`).
    noSuchLink,
    /// No entry has that name, or name and profile.
    noSuchEntry,
    /// The entry's browser could not be started.
    notStarted,
  };
  Kind kind;
  /// One line for the user.
  std::string message;
};

/// Opens the link numbered `number` in `history` again in the entry `entryKey` (its name, or
/// name/profile) of `config`, and keeps that in the history too: the entry it was kept as, or
/// why not.
std::variant<HistoryEntry, ReopenFailure> reopenLink(const Config& config, LinkHistory& history,
                                                     std::int64_t number,
                                                     const std::string& entryKey,
                                                     const Applications& applications,
                                                     ApplicationStarter& starter);

}  // namespace corvane
