#include "AppTrackingService.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AgentTestEnvironment.h"
#include "storage/Storage.h"

namespace corvane {
namespace {

struct StoredRecord {
  std::string type;
  std::string bytes;
};

/// Reads a shared-suite row straight from the database file, as the other program would.
std::optional<StoredRecord> readRow(const std::filesystem::path& database, const char* key) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, so it has to be closed here too.
    sqlite3_close(db);
    return std::nullopt;
  }
  std::optional<StoredRecord> result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, value FROM preferences WHERE domain = ? AND key = ?", -1,
                         &statement, nullptr) == SQLITE_OK) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying; both strings outlive the
    // statement.
    sqlite3_bind_text(statement, 1, "group.org.corvane.group", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, key, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* type = sqlite3_column_text(statement, 0);
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, 1));
      const int size = sqlite3_column_bytes(statement, 1);
      // The column pointers die with the statement, so type and bytes are copied before it is
      // finalized. A NULL column becomes an empty string.
      result = StoredRecord{type ? reinterpret_cast<const char*>(type) : "",
                            blob ? std::string(blob, static_cast<std::size_t>(size)) : ""};
    }
  }
  // Finalizing a null statement does nothing, so this also serves the path where preparing failed.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

// A missing row is a plain nullopt, which tests may expect. A row that does not decode also gives
// nullopt but marks the test as failed, so the two cannot be confused.
std::optional<Info> readRecord(const std::filesystem::path& database, const char* key) {
  auto row = readRow(database, key);
  if (!row) return std::nullopt;
  EXPECT_EQ(row->type, "data") << key;
  auto decoded = Info::decode(row->bytes);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    ADD_FAILURE() << key << " does not decode: " << *error;
    return std::nullopt;
  }
  return std::get<Info>(decoded);
}

// Test times are written as small numbers of seconds since 2001; Date counts from 1970, hence the
// added offset.
Date at(double secondsSince2001) {
  return Date(Date::duration(secondsSince2001 + kReferenceDateOffset));
}

/// A clock that moves one second per reading, from 100 s after the reference date.
class SteppingClock {
 public:
  // The first reading is 100, the next 101. The expected timestamps depend on the service reading
  // the clock once per recorded event and not at all for an ignored one.
  Date operator()() { return at(next_++); }

 private:
  double next_ = 100;
};

RunningApp app(std::optional<std::string> id, std::optional<std::string> name) {
  return RunningApp{std::move(id), std::move(name)};
}

// Shared applications of the tests. kSelf carries the identifier the service is expected to take
// for its own; kCorvane belongs to the same product but must be recorded.
const RunningApp kAlpha = app("org.example.Alpha", "Alpha");
const RunningApp kBeta = app("beta", "Beta");
const RunningApp kSelf = app("org.corvane.agent", "Corvane Agent");
const RunningApp kCorvane = app("org.corvane.corvane-app", "Corvane");

// A record as a case expects it, with its timestamp in seconds since 2001, directly comparable to
// SteppingClock's readings.
struct Expected {
  std::string desktopId;
  std::string name;
  double timestamp;
};

// One scenario: the application in front at the start, the activations that follow in order, and
// the two records left at the end. An empty activation means a switch for which no application is
// known; an empty expected record means its row must not exist.
struct TrackingCase {
  const char* description;
  std::optional<RunningApp> frontmost;
  std::vector<std::optional<RunningApp>> activations;
  std::optional<Expected> current;
  std::optional<Expected> previous;
};

class AppTrackingServiceTest : public ::testing::Test {
 protected:
  // The "state" directory is not created here, so the first write has to create it along with the
  // file.
  std::filesystem::path database_ =
      testing::freshDirectory("tracking") / "state/preferences.sqlite3";
};

TEST_F(AppTrackingServiceTest, RecordsActivationsInOrder) {
  const TrackingCase cases[] = {
      {"frontmost at start becomes current",
       kAlpha,
       {},
       Expected{"org.example.Alpha", "Alpha", 100},
       std::nullopt},
      {"nothing frontmost: the first activation writes current only",
       std::nullopt,
       {kBeta},
       Expected{"beta", "Beta", 100},
       std::nullopt},
      {"each activation shifts current into previous",
       kAlpha,
       {kBeta, kAlpha},
       Expected{"org.example.Alpha", "Alpha", 102},
       Expected{"beta", "Beta", 101}},
      {"own activation ignored, then the same application again fills both",
       std::nullopt,
       {kAlpha, kSelf, kAlpha},
       Expected{"org.example.Alpha", "Alpha", 101},
       Expected{"org.example.Alpha", "Alpha", 100}},
      {"the agent is not excluded at start",
       kSelf,
       {},
       Expected{"org.corvane.agent", "Corvane Agent", 100},
       std::nullopt},
      {"Corvane itself is recorded like any application",
       kAlpha,
       {kCorvane},
       Expected{"org.corvane.corvane-app", "Corvane", 101},
       Expected{"org.example.Alpha", "Alpha", 100}},
      {"missing identifier and name are written as unknown",
       kAlpha,
       {app(std::nullopt, std::nullopt)},
       Expected{"unknown", "unknown", 101},
       Expected{"org.example.Alpha", "Alpha", 100}},
      {"a missing name alone",
       std::nullopt,
       {app("gamma", std::nullopt)},
       Expected{"gamma", "unknown", 100},
       std::nullopt},
      {"an activation without an application changes nothing",
       kAlpha,
       {std::nullopt},
       Expected{"org.example.Alpha", "Alpha", 100},
       std::nullopt},
      {"the older previous record is dropped",
       kAlpha,
       {kBeta, kCorvane, kAlpha},
       Expected{"org.example.Alpha", "Alpha", 103},
       Expected{"org.corvane.corvane-app", "Corvane", 102}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A database for each case, so that no record of an earlier case can satisfy or disturb a
    // later one.
    const auto database = testing::freshDirectory("case") / "preferences.sqlite3";
    Storage storage(database);
    AppTrackingService service(storage, std::string(kAgentDesktopId), SteppingClock());
    service.captureFrontmostApp(c.frontmost);
    for (const auto& activation : c.activations) service.appDidActivate(activation);

    // Both rows go through the same checks, each against the case's expectation and the service's
    // own copy. In "each activation shifts current into previous", Alpha is read at 100, Beta at
    // 101 and Alpha at 102, which leaves 102 as current and 101 as previous.
    for (const auto& [key, expected, inMemory] :
         {std::tuple{"current-app", c.current, service.currentApp()},
          std::tuple{"previous-app", c.previous, service.previousApp()}}) {
      SCOPED_TRACE(key);
      const auto stored = readRecord(database, key);
      // Stops the whole test on a mismatch, because the lines below dereference both values.
      ASSERT_EQ(stored.has_value(), expected.has_value());
      EXPECT_EQ(stored, inMemory);
      if (!expected) continue;
      EXPECT_EQ(stored->desktopId, expected->desktopId);
      EXPECT_EQ(stored->name, expected->name);
      EXPECT_DOUBLE_EQ(stored->timestamp.time_since_epoch().count() - kReferenceDateOffset,
                       expected->timestamp);
    }
  }
}

// The workspace in front goes into each record made on it, and a switch alone saves the record
// in front again with the new one; the record before keeps where it was made.
TEST_F(AppTrackingServiceTest, RecordsCarryTheWorkspaceInFront) {
  Storage storage(database_);
  AppTrackingService service(storage, std::string(kAgentDesktopId), SteppingClock());
  service.workspaceChanged(1, "Home");
  service.captureFrontmostApp(kAlpha);
  service.workspaceChanged(2, "Work");
  const auto afterSwitch = readRecord(database_, "current-app");
  ASSERT_TRUE(afterSwitch);
  EXPECT_EQ(afterSwitch->desktopId, "org.example.Alpha");
  EXPECT_EQ(std::pair(afterSwitch->workspace, afterSwitch->workspaceName),
            std::pair(2, std::string("Work")));
  EXPECT_DOUBLE_EQ(afterSwitch->timestamp.time_since_epoch().count() - kReferenceDateOffset, 100)
      << "a switch is no activation";
  service.appDidActivate(kBeta);
  service.workspaceChanged(0, "ignored without a number");
  const auto current = readRecord(database_, "current-app");
  const auto previous = readRecord(database_, "previous-app");
  ASSERT_TRUE(current && previous);
  EXPECT_EQ(std::pair(current->workspace, current->workspaceName), std::pair(0, std::string()));
  EXPECT_EQ(std::pair(previous->workspace, previous->workspaceName),
            std::pair(2, std::string("Work")));
  EXPECT_EQ(current, service.currentApp());
}

// Neither constructing Storage and the service nor ignored events may create the database file: an
// empty start and the agent's own activation leave the disk untouched.
TEST_F(AppTrackingServiceTest, NothingFrontmostWritesNothing) {
  Storage storage(database_);
  AppTrackingService service(storage);
  service.captureFrontmostApp(std::nullopt);
  service.appDidActivate(kSelf);
  EXPECT_FALSE(std::filesystem::exists(database_));
  EXPECT_FALSE(service.currentApp().has_value());
}

// The start replaces the current record only. A previous record from an earlier run stays until
// the first activation shifts the new current one into its place.
TEST_F(AppTrackingServiceTest, StartLeavesAnEarlierPreviousRecord) {
  Storage storage(database_);
  const Info earlier{"org.example.Old", "Old", at(5)};
  storage.saveFocusRecords(Info{"org.example.Older", "Older", at(4)}, earlier);
  const auto earlierBytes = readRow(database_, "previous-app");
  ASSERT_TRUE(earlierBytes.has_value());

  AppTrackingService service(storage, std::string(kAgentDesktopId), SteppingClock());
  service.captureFrontmostApp(kBeta);

  EXPECT_EQ(readRecord(database_, "current-app"), (Info{"beta", "Beta", at(100)}));
  const auto previous = readRow(database_, "previous-app");
  ASSERT_TRUE(previous.has_value());
  // Compares the stored bytes, not the decoded records, so a rewrite in another form would show as
  // well.
  EXPECT_EQ(previous->bytes, earlierBytes->bytes);

  // Beta, recorded at the start with reading 100, now moves to previous-app and displaces the old
  // record.
  service.appDidActivate(kAlpha);
  EXPECT_EQ(readRecord(database_, "previous-app"), (Info{"beta", "Beta", at(100)}));
}

TEST_F(AppTrackingServiceTest, OwnIdentifiersCompareAsOptionals) {
  // Without an identifier of its own, the agent takes an application without one for itself.
  Storage storage(database_);
  AppTrackingService service(storage, std::nullopt, SteppingClock());
  service.appDidActivate(app(std::nullopt, "Nameless"));
  EXPECT_FALSE(service.currentApp().has_value());
  // With no identifier configured, even the agent's usual one is just another application and gets
  // recorded.
  service.appDidActivate(kSelf);
  ASSERT_TRUE(service.currentApp().has_value());
  EXPECT_EQ(service.currentApp()->desktopId, "org.corvane.agent");
}

// Uses the service's default clock, so the times can only be checked to within a minute of now.
TEST_F(AppTrackingServiceTest, SystemClockCountsFromTheReferenceDate) {
  Storage storage(database_);
  AppTrackingService service(storage);
  service.captureFrontmostApp(kAlpha);
  const auto stored = readRecord(database_, "current-app");
  ASSERT_TRUE(stored.has_value());
  const double recorded = stored->timestamp.time_since_epoch().count();
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(recorded, now, 60.0);
  // The JSON member counts from 2001, not from 1970.
  const auto row = readRow(database_, "current-app");
  ASSERT_TRUE(row.has_value());
  const auto member = row->bytes.find("\"timestamp\":");
  ASSERT_NE(member, std::string::npos);
  // The searched text "timestamp": with its quotes and colon is 12 characters long, so the number
  // starts at member + 12; stod stops at the first character after it.
  EXPECT_NEAR(std::stod(row->bytes.substr(member + 12)), now - kReferenceDateOffset, 60.0);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

/// Another program's write transaction on the database, open until `release`.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& file) {
    // Opened without the create flag, so the file must already exist: a test has to let the
    // service write once before holding it.
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // Other connections can still read, which the test needs to look at the row meanwhile.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << "cannot hold " << file << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
  }
  ~HeldDatabase() { release(); }
  // May be called more than once: the handle is cleared, and closing a null handle does nothing,
  // so the destructor can follow an explicit release. The transaction wrote nothing, so COMMIT
  // merely gives up the lock.
  void release() {
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Activations while another program holds the database for longer than a write waits are
// written once it lets go: the latest as the current record, the one before as the previous.
TEST_F(AppTrackingServiceTest, ActivationsDuringABusyDatabaseAreWrittenAfterwards) {
  Storage storage(database_, std::chrono::milliseconds(20));
  AppTrackingService service(
      storage, std::string(kAgentDesktopId), SteppingClock(),
      {std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::seconds(60)});
  service.captureFrontmostApp(kAlpha);
  // Confirms that the first record is on disk, which also gives HeldDatabase a file to open.
  ASSERT_EQ(readRecord(database_, "current-app"), (Info{"org.example.Alpha", "Alpha", at(100)}));

  HeldDatabase held(database_);
  // Beta takes reading 101 and Corvane 102 while the file still holds Alpha at 100. Only the last
  // pair is expected afterwards, so Alpha never appears as the previous record.
  service.appDidActivate(kBeta);
  service.appDidActivate(kCorvane);
  EXPECT_TRUE(service.writing());
  // Still held: nothing was written, and the service keeps waiting rather than giving up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(service.writing());
  EXPECT_EQ(readRecord(database_, "current-app"), (Info{"org.example.Alpha", "Alpha", at(100)}));

  held.release();
  // Polls, since the moment of the next attempt is not fixed; the deadline keeps a service that
  // never finishes from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.writing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(service.writing());
  EXPECT_EQ(readRecord(database_, "current-app"),
            (Info{"org.corvane.corvane-app", "Corvane", at(102)}));
  EXPECT_EQ(readRecord(database_, "previous-app"), (Info{"beta", "Beta", at(101)}));

  // Free again: the next write is immediate.
  service.appDidActivate(kAlpha);
  // Checked without waiting: the write must be done when appDidActivate returns, not left for
  // later.
  EXPECT_FALSE(service.writing());
  EXPECT_EQ(readRecord(database_, "current-app"), (Info{"org.example.Alpha", "Alpha", at(103)}));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Handed to the service as its instance and expected back as the agent of its records.
constexpr const char* kInstance = "00112233445566778899aabbccddeeff";

TEST_F(AppTrackingServiceTest, LosingSightWritesItAtOnceAndTheNextActivationStartsAfresh) {
  Storage storage(database_);
  // Declared before the service, whose callback refers to it, so it is destroyed after the
  // service.
  std::vector<bool> outcomes;
  AppTrackingService service(storage, std::string(kAgentDesktopId), SteppingClock(),
                             FocusRecordWriter::Retry(), kInstance,
                             [&outcomes](bool saved) { outcomes.push_back(saved); });
  service.captureFrontmostApp(kAlpha);
  service.appDidActivate(kBeta);
  auto current = readRecord(database_, "current-app");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->agent, kInstance) << "every record names its writer";
  EXPECT_EQ(current->sight, Info::Sight::watching);

  service.lostSight("Corvane's GNOME Shell extension is not running");
  // Alpha took reading 100 and Beta 101, so the loss is stamped 102. The same record is expected
  // in both rows.
  const Info unseen =
      Info::unseenBy(kInstance, "Corvane's GNOME Shell extension is not running", at(102));
  EXPECT_EQ(readRecord(database_, "current-app"), unseen);
  EXPECT_EQ(readRecord(database_, "previous-app"), unseen)
      << "the application before must not outlive the loss either";
  // With no current application in memory, the next one has nothing to push into previous-app.
  EXPECT_EQ(service.currentApp(), std::nullopt);

  // Seeing again: the unseen record is no application to shift into previous-app.
  service.captureFrontmostApp(kAlpha);
  current = readRecord(database_, "current-app");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->desktopId, "org.example.Alpha");
  EXPECT_EQ(current->agent, kInstance);
  EXPECT_EQ(readRecord(database_, "previous-app"), unseen);
  // One outcome for each of the four events: Alpha, Beta, the loss and Alpha again. The loss
  // changes two rows but reports once.
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, true}));
}

TEST_F(AppTrackingServiceTest, AFailedWriteIsToldAsNotSaved) {
  // A directory where the database file belongs: every write fails.
  std::filesystem::create_directories(database_);
  // Keeps the expected failures out of the test output. The reporter belongs to the class and not
  // to one Storage, so it is reset below before the test ends.
  Storage::setErrorReporter([](const std::string&) {});
  Storage storage(database_);
  std::vector<bool> outcomes;
  AppTrackingService service(storage, std::string(kAgentDesktopId), SteppingClock(),
                             FocusRecordWriter::Retry(), kInstance,
                             [&outcomes](bool saved) { outcomes.push_back(saved); });
  service.captureFrontmostApp(kAlpha);
  service.appDidActivate(kBeta);
  Storage::setErrorReporter(nullptr);
  // Each failed event reports its own false, and the test expects both without waiting for a
  // retry.
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace corvane
