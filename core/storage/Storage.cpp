#include "storage/Storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Log.h"
#include "Paths.h"
#include "storage/AgentPresence.h"

namespace corvane {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS preferences(domain TEXT NOT NULL, key TEXT NOT NULL, "
    "type TEXT NOT NULL, value, PRIMARY KEY(domain, key))";
// When each application was last in front, as the agent saw it; a table of its own, so that a
// Corvane that does not know it reads the focus records as before.
constexpr const char* kInFrontSchema =
    "CREATE TABLE IF NOT EXISTS in_front(desktop_id TEXT PRIMARY KEY, time REAL NOT NULL, "
    "agent TEXT NOT NULL)";
constexpr const char* kInFrontUpsert =
    "INSERT INTO in_front(desktop_id, time, agent) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(desktop_id) DO UPDATE SET time = excluded.time, agent = excluded.agent";
constexpr const char* kInFrontRead = "SELECT desktop_id, time, agent FROM in_front";
constexpr const char* kUpsert =
    "INSERT INTO preferences(domain, key, type, value) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(domain, key) DO UPDATE SET type = excluded.type, value = excluded.value";
constexpr const char* kDelete = "DELETE FROM preferences WHERE domain = ?1 AND key = ?2";
constexpr const char* kReadOne =
    "SELECT key, type, value FROM preferences WHERE domain = ?1 AND key = ?2";
// Two lookups by primary key in one statement, so both rows come from one snapshot.
// `key IN (?2, ?3)` would first build a temporary b-tree of the two keys, which costs more than
// both lookups together.
constexpr const char* kReadTwo =
    "SELECT key, type, value FROM preferences WHERE domain = ?1 AND key = ?2 "
    "UNION ALL SELECT key, type, value FROM preferences WHERE domain = ?1 AND key = ?3";

constexpr std::string_view kStringType = "string";
constexpr std::string_view kDateType = "date";
constexpr std::string_view kDataType = "data";

// Long enough to outwait the other program's short write transactions.

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::function<void(const std::string&)>& errorReporter() {
  static std::function<void(const std::string&)> reporter;
  return reporter;
}

void reportError(const std::string& message) {
  if (errorReporter()) {
    errorReporter()(message);
  } else {
    Log::shared().log(message, Log::Level::error);
  }
}

void logError(const std::string& what, sqlite3* db) {
  reportError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return Statement(statement);
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnBytes(sqlite3_stmt* statement, int column) {
  // Blob or text pointer first, then the size, as SQLite asks.
  const void* bytes = sqlite3_column_type(statement, column) == SQLITE_BLOB
                          ? sqlite3_column_blob(statement, column)
                          : static_cast<const void*>(sqlite3_column_text(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  if (!bytes || size <= 0) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// What stands at `file` when it is there but is no regular file (a FIFO, a device, a folder);
// none when it is absent or a regular file. stat() does not open, so it never waits on a FIFO,
// where SQLite's open would wait for a writer for ever.
std::optional<std::string> notARegularFile(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISFIFO(info.st_mode)) return file + " is a FIFO";
  if (S_ISDIR(info.st_mode)) return file + " is a folder";
  return file + " is not a regular file";
}

/// The value of one row as read, before its type is checked.
struct StoredValue {
  std::string type;
  int storageClass = SQLITE_NULL;
  std::string bytes;
  double number = 0;
};

/// Why the record `record` of the agent `presence` cannot be believed; none when it can.
/// `what` names the record in the reason.
std::optional<std::string> disbelief(const FocusAppInfo& record, const AgentPresence* presence,
                                     std::string_view what) {
  if (presence) {
    if (!presence->running) return std::string("the agent is not running");
    if (record.agent.empty()) {
      return std::string(what) +
             " was written by an agent that does not say whether it still watches; restart "
             "corvane-agent";
    }
    if (record.agent != presence->instance) {
      if (presence->status == AgentStatus::starting || presence->instance.empty()) {
        return std::string("the agent has not reported yet");
      }
      return std::string(what) + " was written by an earlier agent";
    }
  }
  if (record.sight == FocusAppInfo::Sight::unseen) {
    return "the agent cannot see which application is in front" +
           (record.why.empty() ? std::string() : ": " + record.why);
  }
  if (presence && presence->status == AgentStatus::unseen) {
    return std::string("the agent cannot see which application is in front");
  }
  if (presence && presence->status == AgentStatus::unsaved) {
    return std::string("the agent could not save the latest application in front");
  }
  return std::nullopt;
}

std::optional<FocusAppInfo> decodeRecord(const std::string& bytes) {
  auto decoded = FocusAppInfo::decode(bytes);
  if (auto* description = std::get_if<std::string>(&decoded)) {
    reportError("Failed to decode FocusAppInfo: " + *description);
    return std::nullopt;
  }
  return std::get<FocusAppInfo>(std::move(decoded));
}

}  // namespace

struct Storage::Impl {
  Impl(std::filesystem::path file, std::chrono::milliseconds busy)
      : database(std::move(file)), busyTimeout(busy) {}
  ~Impl() { close(); }

  void close() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    writable = false;
  }

  // The connection for reading, or null when there is no database: a read never creates one.
  sqlite3* reader() {
    if (db) return db;
    std::error_code error;
    if (!std::filesystem::exists(database, error)) return nullptr;
    return open(SQLITE_OPEN_READONLY);
  }

  // The connection for writing. Creates the directories and the database when `create`.
  sqlite3* writer(bool create) {
    if (db && writable) return db;
    std::error_code error;
    const bool exists = std::filesystem::exists(database, error);
    if (!exists && !create) return nullptr;
    close();
    if (!exists) {
      if (const auto failed = createPrivateDirectories(database.parent_path())) {
        reportError("Failed to create the directory of " + database.string() + ": " +
                    failed.message());
        return nullptr;
      }
      // Created here rather than by SQLite so it is private; SQLite gives its -wal and -shm
      // files the database file's mode.
      const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    if (!open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return nullptr;
    // WAL lets the agent write while Corvane reads; it is a property of the file and persists.
    // NORMAL synchronisation is safe in WAL mode and spares the agent an fsync per focus change.
    if (!Storage::prepareSchema(db)) {
      logError("Failed to prepare the preferences database " + database.string(), db);
      close();
      return nullptr;
    }
    writable = true;
    return db;
  }

  sqlite3* open(int flags) {
    static std::once_flag configured;
    std::call_once(configured, [] {
      // A handful of statements per process: SQLite's preallocated lookaside and page-cache
      // bulk would fault in about 30 pages before the first read (docs/start-up.md).
      sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
      sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    });
    // The database and the files SQLite opens beside it: any of them that is no regular file
    // would block or break the open, and with it every later link. The preferences are then
    // absent (no pin, no source application), said once.
    if (auto problem = Storage::unusableFile(database)) {
      if (!unusableTold) {
        reportError("Failed to open the preferences database " + database.string() + ": " +
                    *problem + "; going on without preferences");
      }
      unusableTold = true;
      return nullptr;
    }
    unusableTold = false;
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(database.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
      logError("Failed to open the preferences database " + database.string(), connection);
      sqlite3_close_v2(connection);
      return nullptr;
    }
    sqlite3_busy_timeout(connection, static_cast<int>(busyTimeout.count()));
    sqlite3_extended_result_codes(connection, 1);
    db = connection;
    writable = (flags & SQLITE_OPEN_READWRITE) != 0;
    return db;
  }

  // The stored rows under `keys` of `domain`, read in one statement so they come from one
  // snapshot. Absent keys are missing from the result.
  std::vector<std::pair<std::string, StoredValue>> read(std::string_view domain,
                                                        std::string_view key,
                                                        std::string_view otherKey = {}) {
    std::vector<std::pair<std::string, StoredValue>> rows;
    sqlite3* connection = reader();
    if (!connection) return rows;
    Statement statement = prepare(connection, otherKey.empty() ? kReadOne : kReadTwo);
    if (!statement) {
      // The agent may have created the file a moment before its table.
      const std::string_view message = sqlite3_errmsg(connection);
      if (message.rfind("no such table", 0) != 0) {
        logError("Failed to read the preferences database " + database.string(), connection);
      }
      return rows;
    }
    bindText(statement.get(), 1, domain);
    bindText(statement.get(), 2, key);
    if (!otherKey.empty()) bindText(statement.get(), 3, otherKey);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
      StoredValue value;
      value.type = columnBytes(statement.get(), 1);
      value.storageClass = sqlite3_column_type(statement.get(), 2);
      if (value.storageClass == SQLITE_INTEGER || value.storageClass == SQLITE_FLOAT) {
        value.number = sqlite3_column_double(statement.get(), 2);
      } else {
        value.bytes = columnBytes(statement.get(), 2);
      }
      rows.emplace_back(columnBytes(statement.get(), 0), std::move(value));
    }
    if (result != SQLITE_DONE) {
      logError("Failed to read the preferences database " + database.string(), connection);
      rows.clear();
    }
    return rows;
  }

  std::optional<StoredValue> readOne(std::string_view domain, std::string_view key) {
    auto rows = read(domain, key);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front().second);
  }

  // One upsert; `bindValue` binds parameter 4.
  bool upsert(sqlite3* connection, std::string_view domain, std::string_view key,
              std::string_view type, const std::function<void(sqlite3_stmt*)>& bindValue) {
    Statement statement = prepare(connection, kUpsert);
    if (!statement) return false;
    bindText(statement.get(), 1, domain);
    bindText(statement.get(), 2, key);
    bindText(statement.get(), 3, type);
    bindValue(statement.get());
    return sqlite3_step(statement.get()) == SQLITE_DONE;
  }

  void write(std::string_view domain, std::string_view key, std::string_view type,
             const std::function<void(sqlite3_stmt*)>& bindValue) {
    sqlite3* connection = writer(true);
    if (!connection) return;
    if (!upsert(connection, domain, key, type, bindValue)) {
      logError("Failed to save " + std::string(key), connection);
    }
  }

  void remove(std::string_view domain, std::string_view key) {
    // Nothing to remove from a database that does not exist; do not create one for it.
    sqlite3* connection = writer(false);
    if (!connection) return;
    Statement statement = prepare(connection, kDelete);
    if (statement) {
      bindText(statement.get(), 1, domain);
      bindText(statement.get(), 2, key);
    }
    if (!statement || sqlite3_step(statement.get()) != SQLITE_DONE) {
      logError("Failed to remove " + std::string(key), connection);
    }
  }

  std::filesystem::path database;
  std::chrono::milliseconds busyTimeout;
  std::mutex mutex;
  sqlite3* db = nullptr;
  bool writable = false;
  // Whether the database's unusable file was reported since it last opened.
  bool unusableTold = false;
  std::optional<std::filesystem::path> agentLock;
  std::optional<SourceReading> lastReading;
};

Storage& Storage::shared() {
  // Never destroyed: it outlives every caller, including ones running during exit.
  static Storage* const instance =
      new Storage(defaultDatabasePath(), kBusyTimeout, agentLockFile());
  return *instance;
}

bool Storage::prepareSchema(sqlite3* db) {
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  }
  return true;
}

std::optional<std::string> Storage::unusableFile(const std::filesystem::path& database) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto problem = notARegularFile(database.string() + suffix)) return problem;
  }
  return std::nullopt;
}

std::filesystem::path Storage::defaultDatabasePath() {
  return homeDirectory() / ".local" / "state" / "corvane" / "preferences.sqlite3";
}

void Storage::setErrorReporter(std::function<void(const std::string&)> reporter) {
  errorReporter() = std::move(reporter);
}

Storage::Storage(std::filesystem::path database, std::chrono::milliseconds busyTimeout,
                 std::optional<std::filesystem::path> agentLock)
    : impl_(std::make_unique<Impl>(std::move(database), busyTimeout)) {
  impl_->agentLock = std::move(agentLock);
}

Storage::~Storage() = default;

std::optional<std::string> Storage::pinnedBrowser() const {
  std::lock_guard lock(impl_->mutex);
  auto value = impl_->readOne(kAppDomain, kPinnedBrowserKey);
  if (!value || value->type != kStringType || value->storageClass != SQLITE_TEXT) {
    return std::nullopt;
  }
  return std::move(value->bytes);
}

void Storage::setPinnedBrowser(const std::optional<std::string>& name) {
  std::lock_guard lock(impl_->mutex);
  if (!name) {
    impl_->remove(kAppDomain, kPinnedBrowserKey);
    return;
  }
  impl_->write(kAppDomain, kPinnedBrowserKey, kStringType,
               [&name](sqlite3_stmt* statement) { bindText(statement, 4, *name); });
}

std::optional<Date> Storage::lastPinnedTime() const {
  std::lock_guard lock(impl_->mutex);
  auto value = impl_->readOne(kAppDomain, kLastPinnedTimeKey);
  if (!value || value->type != kDateType ||
      (value->storageClass != SQLITE_FLOAT && value->storageClass != SQLITE_INTEGER)) {
    return std::nullopt;
  }
  return Date{std::chrono::duration<double>(value->number)};
}

void Storage::setLastPinnedTime(const std::optional<Date>& time) {
  std::lock_guard lock(impl_->mutex);
  if (!time) {
    impl_->remove(kAppDomain, kLastPinnedTimeKey);
    return;
  }
  const double seconds = time->time_since_epoch().count();
  impl_->write(kAppDomain, kLastPinnedTimeKey, kDateType,
               [seconds](sqlite3_stmt* statement) { sqlite3_bind_double(statement, 4, seconds); });
}

std::optional<FocusAppInfo> Storage::previousFocusedApp() const {
  SourceReading reading = readSourceApplication();
  std::optional<FocusAppInfo> source = reading.source;
  std::lock_guard lock(impl_->mutex);
  impl_->lastReading = std::move(reading);
  return source;
}

std::optional<std::pair<std::string, Date>> Storage::lastInFront(
    const std::vector<std::string>& desktopIds) const {
  if (desktopIds.empty()) return std::nullopt;
  std::optional<std::pair<std::string, Date>> latest;
  std::string agent;
  {
    std::lock_guard lock(impl_->mutex);
    sqlite3* connection = impl_->reader();
    if (!connection) return std::nullopt;
    // A row an application, a few dozen: read whole and compared here, since `IN (...)` and
    // `ORDER BY` would each make SQLite build a temporary b-tree first, which costs more.
    Statement statement = prepare(connection, kInFrontRead);
    // No table: no agent that records it has run.
    if (!statement) return std::nullopt;
    double newest = 0;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      const double time = sqlite3_column_double(statement.get(), 1);
      if (latest && time <= newest) continue;
      std::string id = columnBytes(statement.get(), 0);
      if (std::find(desktopIds.begin(), desktopIds.end(), id) == desktopIds.end()) continue;
      newest = time;
      latest.emplace(std::move(id), Date(std::chrono::duration<double>(time)));
      agent = columnBytes(statement.get(), 2);
    }
    if (!latest) return std::nullopt;
  }
  // As the focus records: what an earlier agent saw, or one that no longer sees, may be stale.
  if (impl_->agentLock) {
    const AgentPresence presence = readAgentPresence(*impl_->agentLock);
    FocusAppInfo record;
    record.agent = agent;
    if (disbelief(record, &presence, "the record")) return std::nullopt;
  }
  return latest;
}

std::optional<SourceReading> Storage::lastSourceReading() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastReading;
}

SourceReading Storage::readSourceApplication() const {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, value] : impl_->read(kSharedSuite, kCurrentAppKey, kPreviousAppKey)) {
      if (value.type != kDataType || value.storageClass != SQLITE_BLOB) continue;
      (key == kCurrentAppKey ? current : previous) = std::move(value.bytes);
    }
  }
  SourceReading reading;
  // The lock file is read after the records: an agent that ends or loses sight in between
  // is then seen as gone, never the other way round. Three system calls, no process scan.
  std::optional<AgentPresence> presence;
  if (impl_->agentLock) {
    presence = readAgentPresence(*impl_->agentLock);
    reading.agentRunning = presence->running;
    reading.runningAgent = presence->instance;
  }
  if (!current) {
    reading.unknownWhy =
        presence && !presence->running ? "the agent is not running" : "no application recorded yet";
    return reading;
  }
  reading.record = decodeRecord(*current);
  if (!reading.record) {
    reading.unknownWhy = "the record cannot be read";
    return reading;
  }
  const AgentPresence* agent = presence ? &*presence : nullptr;
  if (auto why = disbelief(*reading.record, agent, "the record")) {
    reading.unknownWhy = std::move(*why);
    return reading;
  }
  // The link's source is still frontmost when the link arrives, so it is the current record;
  // only when the link was typed into Corvane's own window is the source the one before.
  if (reading.record->desktopId != kAppDomain) {
    reading.source = reading.record;
    return reading;
  }
  auto before = previous ? decodeRecord(*previous) : std::nullopt;
  if (!before) {
    reading.unknownWhy = "Corvane is in front and no application was recorded before it";
    return reading;
  }
  if (auto why = disbelief(*before, agent, "the application before Corvane")) {
    reading.unknownWhy = std::move(*why);
    return reading;
  }
  reading.source = std::move(before);
  return reading;
}

Storage::WriteResult Storage::saveFocusRecords(const std::optional<FocusAppInfo>& current,
                                               const std::optional<FocusAppInfo>& previous) {
  if (!current && !previous) return WriteResult::written;
  std::lock_guard lock(impl_->mutex);
  sqlite3* connection = impl_->writer(true);
  if (!connection) return WriteResult::failed;

  const auto exec = [connection](const char* sql) {
    return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  const auto save = [&](std::string_view key, const std::optional<FocusAppInfo>& record) {
    if (!record) return true;
    const std::string bytes = record->encode();
    return impl_->upsert(connection, kSharedSuite, key, kDataType, [&bytes](sqlite3_stmt* s) {
      sqlite3_bind_blob(s, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    });
  };

  // The application now in front, for "the browser used last"; only one the agent sees.
  const auto saveInFront = [&] {
    if (!current || current->sight != FocusAppInfo::Sight::watching || current->desktopId.empty()) {
      return true;
    }
    if (!exec(kInFrontSchema)) return false;
    Statement statement = prepare(connection, kInFrontUpsert);
    if (!statement) return false;
    bindText(statement.get(), 1, current->desktopId);
    sqlite3_bind_double(statement.get(), 2, current->timestamp.time_since_epoch().count());
    bindText(statement.get(), 3, current->agent);
    return sqlite3_step(statement.get()) == SQLITE_DONE;
  };

  // IMMEDIATE takes the write lock up front, so a busy database waits here, not half-way.
  if (exec("BEGIN IMMEDIATE") && save(kCurrentAppKey, current) && save(kPreviousAppKey, previous) &&
      saveInFront() && exec("COMMIT")) {
    return WriteResult::written;
  }
  const int code = sqlite3_extended_errcode(connection) & 0xff;
  const bool busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  // A busy database is the caller's to retry; saying so every time would flood its output.
  if (!busy) logError("Failed to save the focus records", connection);
  if (!sqlite3_get_autocommit(connection)) exec("ROLLBACK");
  return busy ? WriteResult::busy : WriteResult::failed;
}

}  // namespace corvane
