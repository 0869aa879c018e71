#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

/// One routed link as the history keeps it: the link as the browser got it, where it went and
/// what decided.
struct HistoryEntry {
  /// Its number in the history, for `corvane reopen`; 0 before it is added.
  std::int64_t number = 0;
  Date time = {};
  std::string link = {};
  /// The source application's name; empty when it was not known.
  std::string source = {};
  /// The workspace the link was opened on; empty when the desktop did not say.
  std::string workspace = {};
  /// The entry that opened it (`Browser::entryKey`).
  std::string browser = {};
  /// What decided: a rule's kind ("domain", "default", ...), a `[[rules]]` table's label,
  /// "picker", or "reopen".
  std::string rule = {};

  bool operator==(const HistoryEntry&) const = default;
};

/// The links Corvane routed, in the "history" table of the preferences database (readable by
/// the user alone), kept for `historyDays`. Every failure (a busy, full or broken database) is
/// one log line and costs the entry, never the link: entries are added after the browser
/// started, and a writer waits for another only a moment.
class LinkHistory {
 public:
  explicit LinkHistory(std::filesystem::path database);

  /// How long entries are kept: `historyDays`, 7 by default, 0 for none.
  static std::int64_t keptDays(const Config& config);

  /// Adds `entry` and forgets entries older than `keepDays` at `now`; with 0 days forgets every
  /// entry and adds none. Whether it was added.
  bool add(const HistoryEntry& entry, std::int64_t keepDays, Date now);
  /// The entries of the last `keepDays` at `now`, newest first, at most `limit`. Rows written
  /// by a newer Corvane in a form this one does not know are left out.
  std::vector<HistoryEntry> recent(std::int64_t keepDays, Date now, std::size_t limit) const;
  /// The entry numbered `number`, when it is kept and not older than `keepDays`.
  std::optional<HistoryEntry> find(std::int64_t number, std::int64_t keepDays, Date now) const;

 private:
  std::filesystem::path database_;
};

/// Adds a routed link to the history of the default database, as `config` keeps it.
void recordRoutedLink(const Config& config, HistoryEntry entry);

}  // namespace corvane
