/*
 * Keeps routed links as rows of a SQLite table and reads them back by recency or by number. Each
 * call opens a connection of its own, and nothing but the database path is held between calls.
 * Adding is the one path that writes: it makes the file and the table where needed, then drops
 * expired rows and inserts the new one in a single transaction. Reading opens the file read-only
 * and applies the age limit itself, so a row that has expired but is not yet deleted stays hidden.
 * Failures come back as false or an empty result.
 */
#include "storage/LinkHistory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "Log.h"
#include "Paths.h"
#include "storage/Storage.h"

namespace corvane {

namespace {

// The form of the rows this Corvane writes; a newer one that changes what a row means writes
// a higher number, and this one leaves such rows out.
constexpr int kRowForm = 1;

// AUTOINCREMENT keeps SQLite from giving a deleted row's number to a later one, so a number noted
// earlier cannot come to name a different link.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS history(number INTEGER PRIMARY KEY AUTOINCREMENT, "
    "time REAL NOT NULL, link TEXT NOT NULL, source TEXT NOT NULL, workspace TEXT NOT NULL, "
    "browser TEXT NOT NULL, rule TEXT NOT NULL, form INTEGER NOT NULL)";
constexpr const char* kInsert =
    "INSERT INTO history(time, link, source, workspace, browser, rule, form) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kForget = "DELETE FROM history WHERE time < ?1";
// Ordered by number, which is the order of adding, not by `time`, which the caller may set. `form
// <= ?2` is what leaves out rows of a newer form.
constexpr const char* kRecent =
    "SELECT number, time, link, source, workspace, browser, rule FROM history "
    "WHERE time >= ?1 AND form <= ?2 ORDER BY number DESC LIMIT ?3";
constexpr const char* kFind =
    "SELECT number, time, link, source, workspace, browser, rule FROM history "
    "WHERE number = ?1 AND time >= ?2 AND form <= ?3";

// A writer holds the database for a few milliseconds; the history waits no longer than that
// for one, since the process that adds an entry ends right after.
constexpr int kBusyMilliseconds = 50;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;
struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

double secondsOf(Date time) {
  return time.time_since_epoch().count();
}

// The cutoff in seconds since 1970: with 7 days and now at 1000000 it is 1000000 - 604800 =
// 395200. A row at exactly the cutoff is kept, since forgetting tests `<` and reading tests `>=`.
double oldestKept(std::int64_t keepDays, Date now) {
  return secondsOf(now) - static_cast<double>(keepDays) * 86400.0;
}

// Call it before any further SQLite call on `db`, because sqlite3_errmsg tells of the latest one.
// `db` is null when SQLite could not even allocate a connection.
void logFailure(const std::string& what, sqlite3* db) {
  Log::shared().log(what + ": " + (db ? sqlite3_errmsg(db) : "cannot open the database"),
                    Log::Level::warning);
}

// Null when there is no usable connection. `create` marks the writing path: only then are
// directories and the file made and problems found here logged; a read fails silently.
Connection open(const std::filesystem::path& database, bool create) {
  if (const auto problem = Storage::unusableFile(database)) {
    if (create)
      Log::shared().log("Cannot keep the link in the history: " + *problem, Log::Level::warning);
    return nullptr;
  }
  if (create) {
    if (createPrivateDirectories(database.parent_path())) return nullptr;
    // Made here, for the user alone, rather than by SQLite with the umask's mode.
    const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // With O_EXCL the call fails on a file that already exists, which is no error here: its
    // content and mode stay as they are and SQLite opens it below.
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(database.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    if (create) logFailure("Cannot keep the link in the history", db);
    // SQLite usually hands out a connection even when opening fails, so it must be closed here,
    // after its message was read; closing null does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  return Connection(db);
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // A missing table already fails here, not at the first step. SQLite leaves the statement null on
  // failure, so there is nothing to finalize.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  return Statement(statement);
}

std::string text(sqlite3_stmt* statement, int column) {
  const auto* bytes = sqlite3_column_text(statement, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : std::string();
}

void bindText(sqlite3_stmt* statement, int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call.
  sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                    SQLITE_TRANSIENT);
}

// The column numbers follow the SELECT lists of both `kRecent` and `kFind`; change all three
// together.
HistoryEntry rowOf(sqlite3_stmt* statement) {
  HistoryEntry entry;
  entry.number = sqlite3_column_int64(statement, 0);
  entry.time = Date(std::chrono::duration<double>(sqlite3_column_double(statement, 1)));
  entry.link = text(statement, 2);
  entry.source = text(statement, 3);
  entry.workspace = text(statement, 4);
  entry.browser = text(statement, 5);
  entry.rule = text(statement, 6);
  return entry;
}

}  // namespace

LinkHistory::LinkHistory(std::filesystem::path database) : database_(std::move(database)) {}

std::int64_t LinkHistory::keptDays(const Config& config) {
  const std::int64_t days = config.historyDays.value_or(7);
  return days < 0 ? 0 : days;
}

bool LinkHistory::add(const HistoryEntry& entry, std::int64_t keepDays, Date now) {
  std::error_code ignored;
  // Nothing to forget in a database that does not exist; none is made for nothing.
  if (keepDays <= 0 && !std::filesystem::exists(database_, ignored)) return false;
  const Connection db = open(database_, true);
  if (!db) return false;
  if (!Storage::prepareSchema(db.get()) ||
      sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    logFailure("Cannot keep the link in the history", db.get());
    return false;
  }
  // Takes the write lock before the delete, so forgetting and adding succeed or fail as one.
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    logFailure("Cannot keep the link in the history", db.get());
    return false;
  }
  bool done = true;
  if (Statement forget = prepare(db.get(), kForget)) {
    // With 0 days the cutoff is one second past `now`, so that a row stamped `now` also falls
    // under the strict `<`.
    sqlite3_bind_double(forget.get(), 1,
                        keepDays <= 0 ? secondsOf(now) + 1 : oldestKept(keepDays, now));
    done = sqlite3_step(forget.get()) == SQLITE_DONE;
  } else {
    done = false;
  }
  if (done && keepDays > 0) {
    Statement insert = prepare(db.get(), kInsert);
    done = insert != nullptr;
    if (done) {
      sqlite3_bind_double(insert.get(), 1, secondsOf(entry.time));
      bindText(insert.get(), 2, entry.link);
      bindText(insert.get(), 3, entry.source);
      bindText(insert.get(), 4, entry.workspace);
      bindText(insert.get(), 5, entry.browser);
      bindText(insert.get(), 6, entry.rule);
      sqlite3_bind_int(insert.get(), 7, kRowForm);
      done = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
  }
  // COMMIT is tried only when both steps succeeded. The failure is logged before ROLLBACK, which
  // would replace the error message.
  if (!done || sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    logFailure("Cannot keep the link in the history", db.get());
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  // With 0 days the deletion is committed, yet the answer is false because no entry was added.
  return keepDays > 0;
}

std::vector<HistoryEntry> LinkHistory::recent(std::int64_t keepDays, Date now,
                                              std::size_t limit) const {
  std::vector<HistoryEntry> entries;
  if (keepDays <= 0) return entries;
  std::error_code ignored;
  if (!std::filesystem::exists(database_, ignored)) return entries;
  const Connection db = open(database_, false);
  if (!db) return entries;
  Statement statement = prepare(db.get(), kRecent);
  // No table yet: nothing was ever kept.
  if (!statement) return entries;
  sqlite3_bind_double(statement.get(), 1, oldestKept(keepDays, now));
  sqlite3_bind_int(statement.get(), 2, kRowForm);
  sqlite3_bind_int64(statement.get(), 3, static_cast<sqlite3_int64>(limit));
  while (sqlite3_step(statement.get()) == SQLITE_ROW) entries.push_back(rowOf(statement.get()));
  return entries;
}

std::optional<HistoryEntry> LinkHistory::find(std::int64_t number, std::int64_t keepDays,
                                              Date now) const {
  if (keepDays <= 0) return std::nullopt;
  std::error_code ignored;
  if (!std::filesystem::exists(database_, ignored)) return std::nullopt;
  const Connection db = open(database_, false);
  if (!db) return std::nullopt;
  Statement statement = prepare(db.get(), kFind);
  if (!statement) return std::nullopt;
  sqlite3_bind_int64(statement.get(), 1, number);
  sqlite3_bind_double(statement.get(), 2, oldestKept(keepDays, now));
  sqlite3_bind_int(statement.get(), 3, kRowForm);
  // A number that is unknown, too old or of a newer form ends here alike, as does a failed read.
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  return rowOf(statement.get());
}

void recordRoutedLink(const Config& config, HistoryEntry entry) {
  const Date now(std::chrono::system_clock::now());
  // A time left at its default, the 1970 epoch, counts as not set.
  if (entry.time == Date()) entry.time = now;
  LinkHistory(Storage::defaultDatabasePath()).add(entry, LinkHistory::keptDays(config), now);
}

}  // namespace corvane
