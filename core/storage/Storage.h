#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/FocusAppInfo.h"

struct sqlite3;

namespace corvane {

inline constexpr std::string_view kAppDomain = "org.corvane.corvane-app";
inline constexpr std::string_view kSharedSuite = "group.org.corvane.group";
inline constexpr std::string_view kPinnedBrowserKey = "pinnedBrowser";
inline constexpr std::string_view kLastPinnedTimeKey = "lastPinnedTime";
inline constexpr std::string_view kCurrentAppKey = "current-app";
inline constexpr std::string_view kPreviousAppKey = "previous-app";

/// What the store says of the application a link came from.
struct SourceReading {
  /// The application, when the record is believed.
  std::optional<FocusAppInfo> source;
  /// The record read ("current-app"), believed or not; none when there is none.
  std::optional<FocusAppInfo> record;
  /// Whether an agent holds its lock, and the instance it names there.
  bool agentRunning = false;
  std::string runningAgent;
  /// Why there is no source ("the agent is not running"), when there is none.
  std::string unknownWhy;
};

/// Corvane's preferences and the agent's focus records, in one SQLite database shared by both
/// programs (~/.local/state/corvane/preferences.sqlite3). Nothing is cached: every read asks
/// the database. A missing or unreadable database reads as empty; a write creates it.
class Storage {
 public:
  static Storage& shared();
  static std::filesystem::path defaultDatabasePath();
  /// What keeps SQLite from opening `database` without waiting for ever: it, or a file SQLite
  /// opens beside it, is there but no regular file (a FIFO, a folder). None when all are fine.
  static std::optional<std::string> unusableFile(const std::filesystem::path& database);
  /// Makes `db`, open for writing, the database every writer expects: WAL, and the preferences
  /// table. Whichever program creates the file (the agent, Corvane, its history) calls it.
  static bool prepareSchema(sqlite3* db);

  /// Where failures go instead of Corvane's log; for the agent, which keeps no log. Set once,
  /// before the first use.
  static void setErrorReporter(std::function<void(const std::string&)> reporter);

  /// How long one write waits for another writer before it counts as busy.
  static constexpr std::chrono::milliseconds kBusyTimeout{2000};

  /// `agentLock`: the agent's lock file (AgentPresence.h); a focus record is believed only
  /// while the agent that wrote it holds that lock and sees focus. Without one, every decodable
  /// record that names an application is believed, as for a database on its own.
  explicit Storage(std::filesystem::path database,
                   std::chrono::milliseconds busyTimeout = kBusyTimeout,
                   std::optional<std::filesystem::path> agentLock = std::nullopt);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  std::optional<std::string> pinnedBrowser() const;
  /// None removes the key.
  void setPinnedBrowser(const std::optional<std::string>& name);
  std::optional<Date> lastPinnedTime() const;
  void setLastPinnedTime(const std::optional<Date>& time);

  /// The application a link came from: "current-app", unless that names Corvane itself (which
  /// is frontmost when the link was typed into its own window), then "previous-app".
  /// A record is believed only while its writer watches (see SourceReading and the
  /// constructor); the reading is kept for `lastSourceReading`.
  std::optional<FocusAppInfo> previousFocusedApp() const;
  /// What `previousFocusedApp` found, with the record and why none was believed.
  SourceReading readSourceApplication() const;
  /// Which of `desktopIds` was in front most recently, as the agent recorded it, and when;
  /// none when none was recorded, or the agent that recorded it no longer runs or watches
  /// (as for the focus records).
  std::optional<std::pair<std::string, Date>> lastInFront(
      const std::vector<std::string>& desktopIds) const;
  /// The reading of the latest `previousFocusedApp`; none before the first.
  std::optional<SourceReading> lastSourceReading() const;

  enum class WriteResult {
    written,
    /// Another connection held the database for longer than the busy timeout; nothing was
    /// written, and the same write may succeed later.
    busy,
    failed,
  };
  /// The agent's write: both records in one transaction; an absent record leaves its key.
  /// Failures other than a busy database are reported.
  WriteResult saveFocusRecords(const std::optional<FocusAppInfo>& current,
                               const std::optional<FocusAppInfo>& previous);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
