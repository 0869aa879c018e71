/*
 * Tests the store of preferences, a SQLite table holding the pinned browser, the time of the pin
 * and the records of the focused application. `Storage` is the object under test; `RawDatabase`
 * looks at or plants rows beside it, and `WriterProcess` runs a helper program that writes to the
 * same file from another process. Most tests write through one side and read through the other,
 * and compare the lines logged on the way. The last group adds the agent's lock file, which
 * decides whether a stored record is still believed.
 */
#include "storage/Storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AgentLockFile.h"
#include "Log.h"
#include "Paths.h"
#include "TestHome.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment as the test.
extern char** environ;

namespace corvane {

// Readable failure messages.
[[maybe_unused]] static void PrintTo(const FocusAppInfo& info, std::ostream* out) {
  *out << info.encode();
}

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The application that is skipped when looking for a link's source: with it in front, the previous
// record counts.
constexpr const char* kCorvane = "org.corvane.corvane-app";

// `Date` keeps its seconds as a floating-point number, so fractions such as 0.25 are not lost and
// the count can be compared with a double directly.
Date unixTime(double seconds) {
  return Date{std::chrono::duration<double>(seconds)};
}

// The name is derived from the id and the time has a default, so two calls with the same id give
// equal records. The tests rely on that to compare a stored record with a fresh one.
FocusAppInfo app(std::string desktopId, double unixSeconds = 1.7e9) {
  return {desktopId, desktopId + " name", unixTime(unixSeconds)};
}

/// What the writer helper's "hold" mode stores under "current-app".
FocusAppInfo heldRecord() {
  // Has to agree field by field with what the helper stores, as the whole record is compared.
  return {"org.example.held", "Test App", unixTime(1.7e9)};
}

/// A plain SQLite connection of the test's own, beside the one `Storage` keeps.
class RawDatabase {
 public:
  // Opened without the create flag, so a database that `Storage` failed to make is reported here
  // and not silently created empty.
  explicit RawDatabase(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    }
    // Waits up to 2000 ms for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 2000);
  }
  ~RawDatabase() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    // The message is allocated by SQLite and freed by its own function, which accepts null when
    // there was no error.
    sqlite3_free(error);
  }

  /// Inserts a row; `value` is an SQL expression such as 'text', 1.5, X'00ff' or NULL.
  void insert(std::string_view domain, std::string_view key, std::string_view type,
              const std::string& value) {
    // The value is put into the SQL as an expression, which lets a test choose its storage class:
    // '5' would be text, 5 an integer. Domain, key and type are bound as parameters.
    sqlite3_stmt* statement = nullptr;
    const std::string sql =
        "INSERT OR REPLACE INTO preferences(domain, key, type, value) VALUES(?1, ?2, ?3, " + value +
        ")";
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    // The null destructor tells SQLite not to copy the bytes, so they must live until the
    // statement is finalized; the caller's views do. The length is passed because a view need not
    // end in a NUL.
    sqlite3_bind_text(statement, 1, domain.data(), static_cast<int>(domain.size()), nullptr);
    sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), nullptr);
    sqlite3_bind_text(statement, 3, type.data(), static_cast<int>(type.size()), nullptr);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

  // Binds the value as bytes, so records with quotes or invalid UTF-8 can be stored. An empty
  // string has a non-null pointer and is stored as an empty blob, not as NULL.
  void insertBlob(std::string_view domain, std::string_view key, std::string_view type,
                  const std::string& bytes) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT OR REPLACE INTO preferences(domain, key, type, value) "
                                 "VALUES(?1, ?2, ?3, ?4)",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, domain.data(), static_cast<int>(domain.size()), nullptr);
    sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), nullptr);
    sqlite3_bind_text(statement, 3, type.data(), static_cast<int>(type.size()), nullptr);
    sqlite3_bind_blob(statement, 4, bytes.data(), static_cast<int>(bytes.size()), nullptr);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

  /// The first column of the first row as text, or none when there is no row.
  std::optional<std::string> scalar(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      // Returned apart from an empty string: none means no row or a failed statement, while a row
      // with an empty or NULL value gives "".
      return std::nullopt;
    }
    std::optional<std::string> result;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // Asks for the blob first and its length afterwards, because the first call may convert the
      // value: the integer 0 of a count becomes the text "0". An empty value gives a null pointer,
      // which must not reach the string's constructor.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      result = std::string(bytes ? bytes : "", sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
  }

  // The names are joined into the SQL between quotes, so this fits only names without a quote,
  // such as the constants used here.
  std::optional<std::string> storedValue(std::string_view domain, std::string_view key) {
    return scalar("SELECT value FROM preferences WHERE domain = '" + std::string(domain) +
                  "' AND key = '" + std::string(key) + "'");
  }

 private:
  sqlite3* db_ = nullptr;
};

/// A child process running the storage writer helper; its standard input and output are pipes.
class WriterProcess {
 public:
  // Two pipes connect parent and child: the child reads `in[0]` as its standard input and writes
  // `out[1]` as its standard output, while the parent keeps `in[1]` and `out[0]`.
  explicit WriterProcess(std::vector<std::string> arguments) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not keep the parent's end of its own input. With a copy of `in[1]` open, it
    // would not see the end of input when the parent closes it, and would wait on.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), CORVANE_STORAGE_WRITER);
    // The pointers lead into the strings of `arguments`, so the program's path is inserted before
    // they are collected, and the list ends with a null pointer as exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and not -1. After a failure the pid has no defined
    // value, so it is set to -1 to keep the other methods from waiting for it.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept `out[1]`, reading the output would not end
    // when the child does.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~WriterProcess() {
    // The input is closed before the wait: a helper that holds its transaction until the end of
    // input would otherwise not finish, and the destructor would block.
    closeInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) wait();
  }

  /// Reads the child's output up to its first newline.
  std::string readLine() {
    // Reads byte by byte, so nothing after the newline is taken from the pipe. If the output ends
    // first, what came so far is returned, possibly an empty string.
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void closeInput() {
    // Setting the descriptor to -1 makes a second call do nothing. Closing the same number twice
    // could hit a descriptor opened in between.
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  bool running() {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. Without a
    // child the answer is false.
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return pid_ > 0;
    // The child can be reaped only once, so its status is kept here for a later `wait`, and the
    // pid is cleared.
    pid_ = -1;
    status_ = status;
    return false;
  }

  /// The exit status, once the child has ended.
  int wait() {
    // Skipped when `running` has reaped the child already; the status it saved is used then.
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    // A child ended by a signal has no exit status and gives -1, which the tests' expected 0 does
    // not match.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  // Above 0 only while there is a child still to be reaped.
  pid_t pid_ = -1;
  int status_ = 0;
  int input_ = -1;
  int output_ = -1;
};

// Gives each test a new directory below /tmp and a database path in it that does not exist yet.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failures are logged to the home directory's log, which must be the test one.
    ASSERT_EQ(homeDirectory(), testing::testHome());
    // A writable array, as mkdtemp replaces the six X in place with the name it chose.
    char pattern[] = "/tmp/corvane-storage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // Two directories of the path are missing at first, so a write has to create them as well.
    database_ = directory_ / "state" / "corvane" / "preferences.sqlite3";
  }

  void TearDown() override {
    // With an error code the removal does not throw. The path is empty if the setup stopped before
    // it made a directory, and then there is nothing to remove.
    std::error_code error;
    if (!directory_.empty()) fs::remove_all(directory_, error);
  }

  /// Creates the database through `Storage` and leaves its table empty.
  void createEmptyDatabase() {
    // Lets `Storage` make the schema, so that rows planted later go into the real table, and then
    // deletes the row it took to do so.
    Storage(database_).setPinnedBrowser("seed");
    RawDatabase(database_).exec("DELETE FROM preferences");
  }

  fs::path directory_;
  fs::path database_;
};

// Reading and removing are not writes that need a file. The check looks at the topmost missing
// directory, so even an empty one left behind would fail.
TEST_F(StorageTest, MissingDatabaseReadsNoneAndCreatesNothing) {
  Storage storage(database_);
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_EQ(storage.lastPinnedTime(), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  // Removing what is not there is no reason to create a database either.
  storage.setPinnedBrowser(std::nullopt);
  storage.setLastPinnedTime(std::nullopt);
  storage.saveFocusRecords(std::nullopt, std::nullopt);
  EXPECT_FALSE(fs::exists(database_.parent_path().parent_path()));
}

TEST_F(StorageTest, WriteCreatesPrivateDatabaseWithSchemaInWalMode) {
  Storage storage(database_);
  storage.setPinnedBrowser("firefox-esr");
  ASSERT_TRUE(fs::exists(database_));

  struct stat status {};
  // Both created directories are checked, because a mode given for the innermost one alone would
  // leave its parent to the umask.
  for (const auto& directory : {database_.parent_path(), database_.parent_path().parent_path()}) {
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << directory;
  }
  ASSERT_EQ(stat(database_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  RawDatabase raw(database_);
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  // The statement is compared as text because another program uses the same file: a change of
  // columns or key here is a change for it too.
  EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'preferences'"),
            "CREATE TABLE preferences(domain TEXT NOT NULL, key TEXT NOT NULL, "
            "type TEXT NOT NULL, value, PRIMARY KEY(domain, key))");
  // `typeof` shows how SQLite stores the value, which is separate from the name in the type
  // column; a reader needs both to fit.
  EXPECT_EQ(raw.scalar("SELECT type || ':' || typeof(value) || ':' || value FROM preferences "
                       "WHERE domain = 'org.corvane.corvane-app' AND key = 'pinnedBrowser'"),
            "string:text:firefox-esr");
}

TEST_F(StorageTest, PinnedBrowserIsStoredReplacedAndRemoved) {
  Storage storage(database_);
  storage.setPinnedBrowser("firefox-esr");
  EXPECT_EQ(storage.pinnedBrowser(), "firefox-esr");
  storage.setPinnedBrowser("org.chromium.Chromium");
  EXPECT_EQ(storage.pinnedBrowser(), "org.chromium.Chromium");
  // A second `Storage` reads the file anew, so the value cannot come from something the first one
  // keeps.
  EXPECT_EQ(Storage(database_).pinnedBrowser(), "org.chromium.Chromium");

  storage.setPinnedBrowser(std::nullopt);
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  // Removing deletes the row; a row left with NULL would be counted.
  EXPECT_EQ(RawDatabase(database_).scalar("SELECT count(*) FROM preferences"), "0");
}

TEST_F(StorageTest, LastPinnedTimeIsUnixSecondsAsReal) {
  Storage storage(database_);
  // A quarter is exact in binary, so the stored number prints as 1700000000.25 with no rounding to
  // allow for.
  const Date pinned = unixTime(1700000000.25);
  storage.setLastPinnedTime(pinned);
  EXPECT_EQ(storage.lastPinnedTime(), pinned);
  EXPECT_EQ(RawDatabase(database_).scalar(
                "SELECT type || ':' || typeof(value) || ':' || value FROM preferences "
                "WHERE domain = 'org.corvane.corvane-app' AND key = 'lastPinnedTime'"),
            "date:real:1700000000.25");

  // A time with an arbitrary fraction must come back exactly: it is a double here and SQLite's
  // REAL is one too, so no digits are lost unless it passes through text.
  const Date now = std::chrono::system_clock::now();
  storage.setLastPinnedTime(now);
  EXPECT_EQ(storage.lastPinnedTime(), now);

  storage.setLastPinnedTime(std::nullopt);
  EXPECT_EQ(storage.lastPinnedTime(), std::nullopt);
  EXPECT_EQ(RawDatabase(database_).scalar("SELECT count(*) FROM preferences"), "0");
}

// A value counts only if its domain, key, type name and storage class all fit. Each case plants
// one row and asks the three readers, of which at most one may answer.
TEST_F(StorageTest, ValuesOfAnotherTypeReadAsNone) {
  createEmptyDatabase();
  const std::string record = app("org.gnome.Evolution").encode();
  // The cast gives the record the storage class of a blob; the bare text literal is used by the
  // case that must be rejected.
  const std::string recordBlob = "CAST('" + record + "' AS BLOB)";
  // The last three fields are the expected answers, empty for none. A date may be stored as an
  // integer or a real number, so 1700000000 is accepted, but '1700000000' is text and is not. Type
  // names are compared with their case, so "STRING" is another type.
  const struct {
    const char* name;
    std::string_view domain;
    std::string_view key;
    const char* type;
    std::string value;
    std::optional<std::string> pinnedBrowser;
    std::optional<double> lastPinnedTime;
    std::optional<std::string> source;
  } cases[] = {
      {"date stored as string",
       kAppDomain,
       kLastPinnedTimeKey,
       "string",
       "'2024-03-01T14:05:09Z'",
       {},
       {},
       {}},
      {"date stored as number",
       kAppDomain,
       kLastPinnedTimeKey,
       "number",
       "1700000000.5",
       {},
       {},
       {}},
      {"date type with text value",
       kAppDomain,
       kLastPinnedTimeKey,
       "date",
       "'1700000000'",
       {},
       {},
       {}},
      {"date type with blob value", kAppDomain, kLastPinnedTimeKey, "date", "X'0102'", {}, {}, {}},
      {"date type with null value", kAppDomain, kLastPinnedTimeKey, "date", "NULL", {}, {}, {}},
      {"date as integer",
       kAppDomain,
       kLastPinnedTimeKey,
       "date",
       "1700000000",
       {},
       1700000000.0,
       {}},
      {"date as real", kAppDomain, kLastPinnedTimeKey, "date", "1.5", {}, 1.5, {}},
      {"date in the shared suite", kSharedSuite, kLastPinnedTimeKey, "date", "1.5", {}, {}, {}},
      {"browser stored as data",
       kAppDomain,
       kPinnedBrowserKey,
       "data",
       "X'66697265666f78'",
       {},
       {},
       {}},
      {"browser string type with blob value",
       kAppDomain,
       kPinnedBrowserKey,
       "string",
       "X'66697265666f78'",
       {},
       {},
       {}},
      {"browser string type with integer value",
       kAppDomain,
       kPinnedBrowserKey,
       "string",
       "5",
       {},
       {},
       {}},
      {"browser stored as date", kAppDomain, kPinnedBrowserKey, "date", "1.5", {}, {}, {}},
      {"browser type name in upper case",
       kAppDomain,
       kPinnedBrowserKey,
       "STRING",
       "'firefox'",
       {},
       {},
       {}},
      {"browser as string",
       kAppDomain,
       kPinnedBrowserKey,
       "string",
       "'firefox'",
       "firefox",
       {},
       {}},
      {"browser in the shared suite",
       kSharedSuite,
       kPinnedBrowserKey,
       "string",
       "'firefox'",
       {},
       {},
       {}},
      {"record stored as string",
       kSharedSuite,
       kCurrentAppKey,
       "string",
       "'" + record + "'",
       {},
       {},
       {}},
      {"record data type with text value",
       kSharedSuite,
       kCurrentAppKey,
       "data",
       "'" + record + "'",
       {},
       {},
       {}},
      {"record in the standard domain", kAppDomain, kCurrentAppKey, "data", recordBlob, {}, {}, {}},
      {"record as data",
       kSharedSuite,
       kCurrentAppKey,
       "data",
       recordBlob,
       {},
       {},
       "org.gnome.Evolution"},
  };
  Storage storage(database_);
  RawDatabase raw(database_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One row at a time, so an answer can only come from the row of this case.
    raw.exec("DELETE FROM preferences");
    raw.insert(c.domain, c.key, c.type, c.value);
    const testing::SharedLogCapture log;
    EXPECT_EQ(storage.pinnedBrowser(), c.pinnedBrowser);
    const auto time = storage.lastPinnedTime();
    EXPECT_EQ(time ? std::optional(time->time_since_epoch().count()) : std::nullopt,
              c.lastPinnedTime);
    const auto source = storage.previousFocusedApp();
    EXPECT_EQ(source ? std::optional(source->desktopId) : std::nullopt, c.source);
    // A value of another type is absent, not undecodable.
    EXPECT_EQ(log.entries(), std::vector<std::string>{});
  }
}

// The current record answers unless it names Corvane itself; then the previous one does, whatever
// it names. So Corvane in both gives Corvane, and a previous record without a current one gives
// nothing.
TEST_F(StorageTest, SourceApplicationIsCurrentUnlessItIsCorvane) {
  const struct {
    const char* name;
    std::optional<FocusAppInfo> current;
    std::optional<FocusAppInfo> previous;
    std::optional<std::string> expected;
  } cases[] = {
      {"another application is current", app("org.gnome.Evolution"), app("org.kde.konsole"),
       "org.gnome.Evolution"},
      {"only a current record", app("org.gnome.Evolution"), std::nullopt, "org.gnome.Evolution"},
      {"Corvane is current", app(kCorvane), app("org.kde.konsole"), "org.kde.konsole"},
      {"Corvane is current and has no previous", app(kCorvane), std::nullopt, std::nullopt},
      {"no current record", std::nullopt, app("org.kde.konsole"), std::nullopt},
      {"no records", std::nullopt, std::nullopt, std::nullopt},
      {"unknown application is current", app("unknown"), app("org.kde.konsole"), "unknown"},
      {"Corvane twice", app(kCorvane), app(kCorvane), kCorvane},
      {"the agent's name is no exception", app("org.corvane.agent"), app("org.kde.konsole"),
       "org.corvane.agent"},
  };
  createEmptyDatabase();
  RawDatabase raw(database_);
  Storage storage(database_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed because saving an absent record leaves its key alone: a record of the case before
    // would still be there.
    raw.exec("DELETE FROM preferences");
    Storage(database_).saveFocusRecords(c.current, c.previous);
    const testing::SharedLogCapture log;
    const auto source = storage.previousFocusedApp();
    EXPECT_EQ(source ? std::optional(source->desktopId) : std::nullopt, c.expected);
    if (source) {
      // Compares the whole record, name and time included. With an answer there is a current
      // record in each case, so it can be dereferenced.
      EXPECT_EQ(*source, c.expected == c.current->desktopId ? *c.current : *c.previous);
    }
    EXPECT_EQ(log.entries(), std::vector<std::string>{});
  }
}

// Fixes the stored form: both records under the shared domain, as blobs holding exactly what
// `encode` gives, since other processes read and write them.
TEST_F(StorageTest, SavedRecordsAreDataOfTheirJson) {
  Storage storage(database_);
  const FocusAppInfo current{"org.gnome.Evolution", "Evolution", unixTime(1700000000.5)};
  const FocusAppInfo previous{"unknown", "unknown", unixTime(1699999999.0)};
  storage.saveFocusRecords(current, previous);

  RawDatabase raw(database_);
  // The inner query sorts the rows first, so that the joined text lists current-app before
  // previous-app.
  EXPECT_EQ(raw.scalar("SELECT group_concat(key || ':' || type || ':' || typeof(value), ' ') "
                       "FROM (SELECT * FROM preferences WHERE domain = 'group.org.corvane.group' "
                       "ORDER BY key)"),
            "current-app:data:blob previous-app:data:blob");
  EXPECT_EQ(raw.storedValue(kSharedSuite, kCurrentAppKey), current.encode());
  EXPECT_EQ(raw.storedValue(kSharedSuite, kPreviousAppKey), previous.encode());
}

// An absent argument means "leave as it is", not "remove". So one record can be replaced without
// knowing the other, and the two keys are changed here in turn.
TEST_F(StorageTest, AbsentRecordLeavesItsKey) {
  Storage storage(database_);
  storage.saveFocusRecords(app("org.example.one"), app("org.example.two"));
  storage.saveFocusRecords(app("org.example.three"), std::nullopt);
  RawDatabase raw(database_);
  EXPECT_EQ(raw.storedValue(kSharedSuite, kCurrentAppKey), app("org.example.three").encode());
  EXPECT_EQ(raw.storedValue(kSharedSuite, kPreviousAppKey), app("org.example.two").encode());

  storage.saveFocusRecords(std::nullopt, app("org.example.four"));
  EXPECT_EQ(raw.storedValue(kSharedSuite, kCurrentAppKey), app("org.example.three").encode());
  EXPECT_EQ(raw.storedValue(kSharedSuite, kPreviousAppKey), app("org.example.four").encode());
}

// A row of the right type whose bytes are no valid record reads as none, but is logged with the
// decoder's reason, unlike a value of another type.
TEST_F(StorageTest, UndecodableRecordIsLoggedAndReadsAsNone) {
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"ISO 8601 timestamp", R"({"bundleIdentifier":"org.gnome.Evolution","name":"Evolution",)"
                             R"("timestamp":"2024-03-01T14:05:09Z"})"},
      {"missing name", R"({"bundleIdentifier":"org.gnome.Evolution","timestamp":12})"},
      {"not an object", R"(["org.gnome.Evolution","Evolution",12])"},
      {"not JSON", "org.gnome.Evolution - Evolution"},
      {"name of wrong type",
       R"({"bundleIdentifier":"org.gnome.Evolution","name":1,"timestamp":1})"},
      {"empty", ""},
      {"invalid UTF-8", "{\"bundleIdentifier\":\"\xc3\x28\",\"name\":\"x\",\"timestamp\":1}"},
  };
  createEmptyDatabase();
  RawDatabase raw(database_);
  Storage storage(database_);
  for (const auto& c : bad) {
    // The same bytes are decoded directly to get the reason, so the test expects whatever text the
    // decoder gives and does not repeat it.
    const auto decoded = FocusAppInfo::decode(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.name;
    const std::string expectedLine =
        "ERROR: Failed to decode FocusAppInfo: " + std::get<std::string>(decoded);

    // Each bad record is tried in both places. The previous one is read only when Corvane is
    // current, so the second pass needs a valid record for Corvane beside it.
    for (const bool corvaneIsCurrent : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (corvaneIsCurrent ? ", as the previous record" : ""));
      raw.exec("DELETE FROM preferences");
      const std::string_view key = corvaneIsCurrent ? kPreviousAppKey : kCurrentAppKey;
      if (corvaneIsCurrent)
        raw.insertBlob(kSharedSuite, kCurrentAppKey, "data", app(kCorvane).encode());
      raw.insertBlob(kSharedSuite, key, "data", c.bytes);

      // Read twice, to show that the failure is logged at each read and that the bytes stay as
      // they were.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const testing::SharedLogCapture log;
        EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
        EXPECT_THAT(log.entries(), Contains(expectedLine));
        EXPECT_EQ(raw.storedValue(kSharedSuite, key), c.bytes);
      }
    }
  }
}

// No row, and Corvane in front with nothing before it, are ordinary states: they give none without
// a line in the log.
TEST_F(StorageTest, AbsentRecordIsNotLogged) {
  createEmptyDatabase();
  Storage storage(database_);
  const testing::SharedLogCapture log;
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  storage.saveFocusRecords(app(kCorvane), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  EXPECT_EQ(log.entries(), std::vector<std::string>{});
}

TEST_F(StorageTest, ReadsWhatAnotherWriterStoresLater) {
  // Made and read before any file exists. A reader that took the missing database as final would
  // go on answering none after the writer has created it.
  Storage reader(database_);
  EXPECT_EQ(reader.previousFocusedApp(), std::nullopt);
  EXPECT_EQ(reader.pinnedBrowser(), std::nullopt);

  Storage writer(database_);
  writer.saveFocusRecords(app("org.gnome.Evolution"), std::nullopt);
  writer.setPinnedBrowser("firefox-esr");
  EXPECT_EQ(reader.previousFocusedApp(), app("org.gnome.Evolution"));
  EXPECT_EQ(reader.pinnedBrowser(), "firefox-esr");

  // Nothing is cached: every read sees the latest write.
  writer.saveFocusRecords(app(kCorvane), app("org.kde.konsole"));
  EXPECT_EQ(reader.previousFocusedApp(), app("org.kde.konsole"));
  writer.setPinnedBrowser(std::nullopt);
  EXPECT_EQ(reader.pinnedBrowser(), std::nullopt);

  // The reader may write too once it has read.
  reader.setPinnedBrowser("chromium");
  EXPECT_EQ(writer.pinnedBrowser(), "chromium");
}

// A file that is no database must not be replaced: reads give none, writes do nothing but log, and
// the file is compared with its first content at the end.
TEST_F(StorageTest, CorruptDatabaseIsNoCrash) {
  fs::create_directories(database_.parent_path());
  std::string garbage;
  // The bytes come from a formula, so they are the same in each run and can be compared later.
  // 8192 of them keep the file from passing as an empty database.
  for (int i = 0; i < 8192; ++i) garbage += static_cast<char>((i * 7919) % 251);
  std::ofstream(database_, std::ios::binary) << garbage;

  Storage storage(database_);
  const testing::SharedLogCapture log;
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_EQ(storage.lastPinnedTime(), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  storage.setPinnedBrowser("firefox-esr");
  storage.setLastPinnedTime(unixTime(1.7e9));
  storage.setPinnedBrowser(std::nullopt);
  storage.saveFocusRecords(app("org.gnome.Evolution"), app("org.kde.konsole"));
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);

  // Other lines may be logged too; one error with SQLite's own reason is enough.
  EXPECT_THAT(log.entries(),
              Contains(AllOf(StartsWith("ERROR: "), HasSubstr("file is not a database"))));
  EXPECT_EQ(testing::readFile(database_), garbage);
}

// The reporter is set for the class and not for one object, so it receives the failure of a
// `Storage` made after it, and the log stays empty.
TEST_F(StorageTest, ErrorReporterTakesFailuresInsteadOfTheLog) {
  fs::create_directories(database_.parent_path());
  std::ofstream(database_, std::ios::binary) << std::string(4096, 'x');
  std::vector<std::string> reported;
  Storage::setErrorReporter([&](const std::string& message) { reported.push_back(message); });
  const testing::SharedLogCapture log;
  Storage(database_).saveFocusRecords(app("org.gnome.Evolution"), std::nullopt);
  // Taken away again, because the function refers to the local `reported`, which is gone after
  // this test.
  Storage::setErrorReporter({});

  EXPECT_THAT(reported, Contains(HasSubstr("file is not a database")));
  EXPECT_EQ(log.entries(), std::vector<std::string>{});
}

TEST_F(StorageTest, EmptyFileIsAnEmptyDatabase) {
  // As the other program leaves it between creating the file and its table.
  fs::create_directories(database_.parent_path());
  // Braces are needed: with parentheses the statement would declare a stream named `database_` and
  // create no file.
  std::ofstream{database_};
  Storage storage(database_);
  const testing::SharedLogCapture log;
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  EXPECT_EQ(log.entries(), std::vector<std::string>{});

  // The first write makes the table and switches to WAL in the file that was already there.
  storage.setPinnedBrowser("firefox-esr");
  EXPECT_EQ(storage.pinnedBrowser(), "firefox-esr");
  EXPECT_EQ(RawDatabase(database_).scalar("PRAGMA journal_mode"), "wal");
}

// The path exists but cannot be opened as a file, so each call has to fail in the open and return,
// with an error in the log.
TEST_F(StorageTest, UnreadableDatabasePathIsNoCrash) {
  // A directory where the file should be.
  fs::create_directories(database_);
  Storage storage(database_);
  const testing::SharedLogCapture log;
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  storage.setPinnedBrowser("firefox-esr");
  storage.saveFocusRecords(app("org.gnome.Evolution"), std::nullopt);
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_THAT(log.entries(), Contains(StartsWith("ERROR: ")));
}

// SQLite's open of a FIFO waits for a writer for ever, and with it the link and every later one.
// Whichever of its files is one, the preferences are absent (no pin, no source application),
// said once, and the FIFO is left as it is.
TEST_F(StorageTest, FIFOWhereADatabaseFileBelongsIsNoWait) {
  // The first suffix is empty and stands for the database itself; the others are the names SQLite
  // derives from it for its WAL, shared-memory and journal files.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path fifo = database_.string() + suffix;
    SCOPED_TRACE(fifo.string());
    // Each pass begins without the FIFO of the one before, which the next line's write would meet.
    fs::remove_all(database_.parent_path());
    Storage(database_).setPinnedBrowser("firefox-esr");  // a database that works, until now
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Made once the FIFO is in place, so its first access is the one that finds it.
    Storage storage(database_);
    const testing::SharedLogCapture log;
    EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
    EXPECT_EQ(storage.lastPinnedTime(), std::nullopt);
    EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
    storage.setPinnedBrowser("chromium");
    // A failed save is also told to the caller, who cannot learn it from the log line, as that is
    // written once.
    EXPECT_EQ(storage.saveFocusRecords(app("org.gnome.Evolution"), std::nullopt),
              Storage::WriteResult::failed);
    // Three reads and two writes came before, and the list holds a single line. It names the
    // database and the file that is the FIFO, which differ for three of the four suffixes.
    EXPECT_EQ(log.entries(),
              std::vector<std::string>{"ERROR: Failed to open the preferences database " +
                                       database_.string() + ": " + fifo.string() +
                                       " is a FIFO; going on without preferences"});
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

// The database's parent directories cannot be made because one name on the way is a regular file.
// Writing fails there and must leave that file's content alone.
TEST_F(StorageTest, DirectoryThatCannotBeMadeIsNoCrash) {
  // A file where a directory of the path should be.
  std::ofstream{directory_ / "state"} << "not a directory";
  Storage storage(database_);
  const testing::SharedLogCapture log;
  storage.setPinnedBrowser("firefox-esr");
  storage.saveFocusRecords(app("org.gnome.Evolution"), std::nullopt);
  EXPECT_EQ(storage.pinnedBrowser(), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  EXPECT_THAT(log.entries(), Contains(StartsWith("ERROR: ")));
  EXPECT_EQ(testing::readFile(directory_ / "state"), "not a directory");
}

// One process saves pairs of records while this one reads. The reader has to find a complete pair
// each time, the steps must not go back, and the last step has to be seen.
TEST_F(StorageTest, ReaderSeesWholeRecordsWhileAnotherProcessWrites) {
  Storage storage(database_);
  // The starting record reads as step -1: its id ends in "-1" after the common prefix, which is
  // below the helper's first step. Naming Corvane as previous makes a mixed pair recognisable.
  storage.saveFocusRecords(app("org.example.app-1"), app(kCorvane));
  const testing::SharedLogCapture log;

  constexpr int kWrites = 300;
  WriterProcess writer({"write", database_.string(), std::to_string(kWrites)});
  int reads = 0;
  int lastSeen = -1;
  bool done = false;
  while (!done) {
    // Asked before the read, so that one more read follows after the writer has ended. That read
    // must see the final state, which the check of `lastSeen` below needs.
    done = !writer.running();
    const auto source = storage.previousFocusedApp();
    ++reads;
    ASSERT_TRUE(source.has_value()) << "read " << reads;
    // A mix of two saves would name Corvane; a whole one names the step's application.
    ASSERT_EQ(source->desktopId.rfind("org.example.app", 0), 0u) << source->desktopId;
    // The prefix "org.example.app" has 15 characters, so the rest is the step: "org.example.app42"
    // gives 42.
    const int step = std::stoi(source->desktopId.substr(15));
    EXPECT_GE(step, lastSeen);
    // The time is tied to the step, 1.7e9 plus 42 for step 42, so an id from one save with the
    // time of another fails. The starting record has 1.7e9 itself.
    EXPECT_DOUBLE_EQ(source->timestamp.time_since_epoch().count(), 1.7e9 + (step < 0 ? 0 : step));
    lastSeen = step;
  }
  EXPECT_EQ(writer.wait(), 0);
  // Steps count from 0, so the last of 300 writes is 299.
  EXPECT_EQ(lastSeen, kWrites - 1);
  EXPECT_EQ(log.entries(), std::vector<std::string>{});
}

TEST_F(StorageTest, OpenWriteTransactionDoesNotBlockReaders) {
  Storage storage(database_);
  storage.saveFocusRecords(app("org.example.before"), app("org.kde.konsole"));
  storage.setPinnedBrowser("firefox-esr");

  WriterProcess writer({"hold", database_.string()});
  // The helper prints this line when it holds its transaction; waiting for it makes sure that the
  // reads below happen during the transaction and not before it.
  ASSERT_EQ(writer.readLine(), "held");
  // Both a connection opened before and one opened during the transaction read the last
  // committed state.
  EXPECT_EQ(storage.previousFocusedApp(), app("org.example.before"));
  Storage fresh(database_);
  EXPECT_EQ(fresh.previousFocusedApp(), app("org.example.before"));
  EXPECT_EQ(fresh.pinnedBrowser(), "firefox-esr");

  // The end of its input is the helper's signal to commit. Waiting for its exit then makes sure
  // that the commit is done before the next reads.
  writer.closeInput();
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(storage.previousFocusedApp(), heldRecord());
  EXPECT_EQ(fresh.previousFocusedApp(), heldRecord());
}

// Two writers cannot hold the write lock together. The second must wait for the first to commit
// and then store its own values, with nothing lost and nothing logged.
TEST_F(StorageTest, WriteWaitsForAnotherProcessToCommit) {
  Storage storage(database_);
  storage.saveFocusRecords(app("org.example.before"), std::nullopt);

  WriterProcess writer({"hold", database_.string()});
  ASSERT_EQ(writer.readLine(), "held");
  const testing::SharedLogCapture log;
  // Needs a thread of its own, since the test's thread is blocked in the save until the helper
  // lets go.
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writer.closeInput();
  });
  // Waits in the busy handler until the other process commits, well within its timeout.
  storage.saveFocusRecords(std::nullopt, app("org.example.after"));
  storage.setPinnedBrowser("chromium");
  // Joined before `wait`, because the thread still uses `writer`, and both change what it holds.
  release.join();
  EXPECT_EQ(writer.wait(), 0);

  EXPECT_EQ(storage.pinnedBrowser(), "chromium");
  // Read directly, as `previousFocusedApp` would answer with the helper's current record and not
  // show this key.
  EXPECT_EQ(RawDatabase(database_).storedValue(kSharedSuite, kPreviousAppKey),
            app("org.example.after").encode());
  // The save gave no current record, so the one committed by the helper must still be there.
  EXPECT_EQ(storage.previousFocusedApp(), heldRecord());
  EXPECT_EQ(log.entries(), std::vector<std::string>{});
}

TEST(StorageSharedTest, LivesUnderTheHomeDirectory) {
  EXPECT_EQ(Storage::defaultDatabasePath(),
            homeDirectory() / ".local" / "state" / "corvane" / "preferences.sqlite3");
  EXPECT_EQ(&Storage::shared(), &Storage::shared());

  const auto database = testing::testHome() / ".local/state/corvane/preferences.sqlite3";
  Storage::shared().setLastPinnedTime(unixTime(1.7e9));
  EXPECT_TRUE(fs::exists(database));
  EXPECT_EQ(Storage(database).lastPinnedTime(), unixTime(1.7e9));
  // Removes the value again, because this database is in the test home and would be met by other
  // tests there.
  Storage::shared().setLastPinnedTime(std::nullopt);
  EXPECT_EQ(Storage(database).lastPinnedTime(), std::nullopt);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Two agent instances, told apart only by these ids; a record carries the id of its writer and the
// lock file that of the agent holding it.
constexpr const char* kAgentA = "0123456789abcdef0123456789abcdef";
constexpr const char* kAgentB = "fedcba9876543210fedcba9876543210";

// Takes the record by value and returns it with the agent's id, so a record can be built within
// one expression. A record without this call names no agent.
FocusAppInfo by(FocusAppInfo record, std::string agent) {
  record.agent = std::move(agent);
  return record;
}

// A record is believed if a running agent holds the lock, the record carries that agent's id, and
// the agent says it is watching. Whatever fails gives no source, but a reason in words.
TEST_F(StorageTest, ARecordIsBelievedOnlyWhileItsWriterHoldsTheLockAndWatches) {
  // `unheldFile` is a lock file that exists without anyone holding its lock, as after a killed
  // agent. The file's presence alone must not count as a running agent.
  enum class Lock { none, unheldFile, held };
  // A record that names no application and says why the agent cannot see one.
  const FocusAppInfo unseen = FocusAppInfo::unseenBy(
      kAgentA, "lost the connection to the session's display", unixTime(1e9));
  // Each case changes one condition of the first, which is believed. With Corvane in front the
  // conditions apply to the previous record too: one from the other agent is refused even though
  // the current one is good.
  const struct {
    const char* name;
    Lock lock;
    const char* instance;  // in the lock file
    AgentStatus status;
    std::optional<FocusAppInfo> current;
    std::optional<FocusAppInfo> previous;
    std::optional<std::string> expected;
    const char* why;  // part of the reason, when none is believed
  } cases[] = {
      {"the writer holds the lock and watches", Lock::held, kAgentA, AgentStatus::watching,
       by(app("org.gnome.Evolution"), kAgentA), std::nullopt, "org.gnome.Evolution", ""},
      {"no agent ever ran", Lock::none, kAgentA, AgentStatus::watching,
       by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt,
       "the agent is not running"},
      {"the writer was killed: its file is left, unlocked", Lock::unheldFile, kAgentA,
       AgentStatus::watching, by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt,
       "the agent is not running"},
      {"written by an earlier agent", Lock::held, kAgentB, AgentStatus::watching,
       by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt,
       "written by an earlier agent"},
      {"a new agent has not reported yet", Lock::held, kAgentB, AgentStatus::starting,
       by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt, "has not reported yet"},
      {"the writer lost sight and said so in the lock file", Lock::held, kAgentA,
       AgentStatus::unseen, by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt,
       "cannot see which application is in front"},
      {"the writer lost sight and said so in the record", Lock::held, kAgentA,
       AgentStatus::watching, unseen, unseen, std::nullopt,
       "cannot see which application is in front: lost the connection to the session's display"},
      {"the writer's latest record could not be saved", Lock::held, kAgentA, AgentStatus::unsaved,
       by(app("org.gnome.Evolution"), kAgentA), std::nullopt, std::nullopt,
       "could not save the latest"},
      {"a record of an agent that does not name itself", Lock::held, kAgentA, AgentStatus::watching,
       app("org.gnome.Evolution"), std::nullopt, std::nullopt,
       "does not say whether it still watches"},
      {"Corvane in front, the one before by the same writer", Lock::held, kAgentA,
       AgentStatus::watching, by(app(kCorvane), kAgentA), by(app("org.kde.konsole"), kAgentA),
       "org.kde.konsole", ""},
      {"Corvane in front, the one before by an earlier agent", Lock::held, kAgentA,
       AgentStatus::watching, by(app(kCorvane), kAgentA), by(app("org.kde.konsole"), kAgentB),
       std::nullopt, "the application before Corvane was written by an earlier agent"},
      {"Corvane in front, lost sight before", Lock::held, kAgentA, AgentStatus::watching,
       by(app(kCorvane), kAgentA), unseen, std::nullopt, "cannot see"},
      {"no record yet", Lock::held, kAgentA, AgentStatus::watching, std::nullopt, std::nullopt,
       std::nullopt, "no application recorded yet"},
  };
  const fs::path lockFile = directory_ / "agent.lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lock file and database both start afresh, so a case without records has no database at all.
    fs::remove(lockFile);
    fs::remove_all(database_.parent_path());
    if (c.current || c.previous) Storage(database_).saveFocusRecords(c.current, c.previous);
    // Optional, so that the lock can be absent or let go before the read; otherwise it must stay
    // held until the end of the pass.
    std::optional<testing::HeldAgentLock> lock;
    if (c.lock != Lock::none) {
      lock.emplace(lockFile, c.instance, c.status);
      ASSERT_TRUE(lock->held());
      // Destroying the holder here gives up the lock while its file is meant to stay, which is the
      // state the case describes.
      if (c.lock == Lock::unheldFile) lock.reset();
    }
    // The third argument makes this `Storage` check the agent; the one that saved the records was
    // made without it.
    const Storage storage(database_, Storage::kBusyTimeout, lockFile);
    const auto source = storage.previousFocusedApp();
    EXPECT_EQ(source ? std::optional(source->desktopId) : std::nullopt, c.expected);
    // Tells how the read just made came to its answer, so it has to be asked after
    // `previousFocusedApp`.
    const auto reading = storage.lastSourceReading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->source, source);
    // The record is reported even when it is not believed, so a caller can show what was stored
    // beside the reason.
    EXPECT_EQ(reading->record, c.current);
    // Depends on the lock alone: an agent that has lost sight, or has not reported yet, still
    // counts as running.
    EXPECT_EQ(reading->agentRunning, c.lock == Lock::held);
    if (c.expected) {
      EXPECT_EQ(reading->unknownWhy, "");
    } else {
      EXPECT_THAT(reading->unknownWhy, HasSubstr(c.why));
    }
  }
}

// Each application the agent sees in front is kept with its time: asked among some ids, the
// most recent of them answers, and only while the agent that saw it runs and watches.
TEST_F(StorageTest, TheApplicationInFrontLastIsKeptWithWhatTheAgentSaw) {
  const fs::path lockFile = directory_ / "agent.lock";
  Storage writer(database_);
  // The times rise from save to save, and firefox-esr is seen twice: at 100 by the first agent and
  // at 500 by the second.
  writer.saveFocusRecords(by(app("firefox-esr", 100), kAgentA), std::nullopt);
  writer.saveFocusRecords(by(app("chromium", 200), kAgentA), std::nullopt);
  writer.saveFocusRecords(by(app("org.gnome.Terminal", 300), kAgentA), std::nullopt);
  // Lost sight: no application, and nothing in front kept.
  writer.saveFocusRecords(FocusAppInfo::unseenBy(kAgentA, "lost the display", unixTime(400)),
                          std::nullopt);
  writer.saveFocusRecords(by(app("firefox-esr", 500), kAgentB), std::nullopt);
  // In the first case the newest sighting among the ids is firefox-esr at 500, seen by the second
  // agent while the first holds the lock. The answer is none and does not fall back to chromium at
  // 200. An empty list of ids gives none as well.
  const struct {
    const char* name;
    const char* instance;
    AgentStatus status;
    std::vector<std::string> ids;
    std::optional<std::string> expected;
  } cases[] = {
      {"the most recent of the ids asked",
       kAgentA,
       AgentStatus::watching,
       {"firefox-esr", "chromium"},
       std::nullopt},
      {"by the agent that runs",
       kAgentB,
       AgentStatus::watching,
       {"firefox-esr", "chromium"},
       "firefox-esr"},
      {"an earlier agent's alone", kAgentB, AgentStatus::watching, {"chromium"}, std::nullopt},
      {"one never seen", kAgentB, AgentStatus::watching, {"vivaldi"}, std::nullopt},
      {"the agent that runs has lost sight",
       kAgentB,
       AgentStatus::unseen,
       {"firefox-esr"},
       std::nullopt},
      {"nothing asked", kAgentB, AgentStatus::watching, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lockFile);
    // Held for the whole pass, because `lastInFront` looks at the lock when it is asked.
    testing::HeldAgentLock lock(lockFile, c.instance, c.status);
    ASSERT_TRUE(lock.held());
    const Storage storage(database_, Storage::kBusyTimeout, lockFile);
    const auto last = storage.lastInFront(c.ids);
    EXPECT_EQ(last ? std::optional(last->first) : std::nullopt, c.expected);
    if (last) {
      // The time belongs to the later sighting of firefox-esr, not to the one at 100.
      EXPECT_EQ(last->second, unixTime(500));
    }
  }
  // With the writer's instance, the most recent of both is chromium, at 200.
  fs::remove(lockFile);
  testing::HeldAgentLock lock(lockFile, kAgentA, AgentStatus::watching);
  // Both ids were seen by the first agent, which holds the lock again: the terminal at 300 is
  // later than chromium at 200 and is the answer. The newer firefox-esr at 500 was not asked for
  // and does not get in the way.
  const auto last = Storage(database_, Storage::kBusyTimeout, lockFile)
                        .lastInFront({"org.gnome.Terminal", "chromium"});
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::make_pair(std::string("org.gnome.Terminal"), unixTime(300)));
}

// Without a lock file there is nothing to compare the writer's id with, so the id does not matter.
// A record that says the agent cannot see still names no application and gives none.
TEST_F(StorageTest, WithoutALockFileEveryRecordThatNamesAnApplicationIsBelieved) {
  const FocusAppInfo unseen = FocusAppInfo::unseenBy(kAgentA, "no way", unixTime(1e9));
  Storage storage(database_);
  storage.saveFocusRecords(by(app("org.gnome.Evolution"), kAgentB), std::nullopt);
  EXPECT_EQ(storage.previousFocusedApp(), by(app("org.gnome.Evolution"), kAgentB));
  // Saved under both keys, so that neither offers an application from the save before.
  storage.saveFocusRecords(unseen, unseen);
  EXPECT_EQ(storage.previousFocusedApp(), std::nullopt);
  // The reason is the general sentence followed by the text given to `unseenBy`, so the agent's
  // own words reach the reader.
  EXPECT_EQ(storage.lastSourceReading()->unknownWhy,
            "the agent cannot see which application is in front: no way");
}

}  // namespace
}  // namespace corvane
