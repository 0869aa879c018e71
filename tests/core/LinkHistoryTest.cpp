/*
 * Checks the link history kept in an SQLite file: how long entries stay, how they are found by
 * number, and what happens with rows or locks that come from another program. The tests pass the
 * current time to `add`, `recent` and `find` themselves, so days go by without waiting and the
 * results do not depend on the clock. Where another program is needed, a second SQLite connection
 * is opened on the same file beside the `LinkHistory` under test.
 */
#include "storage/LinkHistory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TestHome.h"

namespace corvane::testing {
namespace {

constexpr double kDay = 86400.0;

Date at(double seconds) {
  return Date(std::chrono::duration<double>(seconds));
}

// Gives a new file name at each call, so one test's rows and numbers do not reach another. Only
// the directory is made here; creating the database is left to `LinkHistory`.
std::filesystem::path freshDatabase() {
  static int counter = 0;
  const auto path = testHome() / "history" / ("db-" + std::to_string(++counter) + ".sqlite3");
  std::filesystem::create_directories(path.parent_path());
  return path;
}

// Leaves the number, source and workspace at their defaults, for tests that look only at the link
// and its time.
HistoryEntry entry(std::string link, double time, std::string rule = "domain") {
  return {.time = at(time), .link = std::move(link), .browser = "firefox-esr", .rule = rule};
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> links(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> all;
  for (const auto& e : entries) all.push_back(e.link);
  return all;
}

// Each add forgets what is older than the days kept, reading keeps to them too, and 0 days
// forgets everything and keeps nothing more.
TEST(LinkHistoryTest, KeepsTheLastDaysNewestFirst) {
  struct Case {
    const char* label;
    std::vector<std::pair<double, std::int64_t>> adds;  // day of each add, days kept then
    std::int64_t readDays;
    std::vector<std::string> shown;
  };
  // In the second row the add on day 9 keeps 7 days, back to day 2, so days 0 and 1 go; reading 30
  // days back shows that they are deleted, not just hidden. In the third, reading 2 days back from
  // day 6 reaches day 4 and leaves out only day 0.
  const Case cases[] = {
      {"all within the days", {{0, 7}, {1, 7}, {2, 7}}, 7, {"l2", "l1", "l0"}},
      {"an add forgets the older ones", {{0, 7}, {1, 7}, {9, 7}}, 30, {"l2"}},
      {"reading keeps to fewer days", {{0, 7}, {5, 7}, {6, 7}}, 2, {"l2", "l1"}},
      {"0 days forgets everything and adds nothing", {{0, 7}, {1, 7}, {2, 0}}, 7, {}},
      {"after 0, adding keeps again", {{0, 7}, {1, 0}, {2, 7}}, 7, {"l2"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    LinkHistory history(freshDatabase());
    double last = 0;
    for (std::size_t i = 0; i < test.adds.size(); ++i) {
      const auto [day, keep] = test.adds[i];
      last = day * kDay;
      // Links are named by their place in the row, not by their day: in the second row "l2" is the
      // one added on day 9.
      history.add(entry("l" + std::to_string(i), last), keep, at(last));
    }
    EXPECT_EQ(links(history.recent(test.readDays, at(last), 50)), test.shown);
  }
}

TEST(LinkHistoryTest, NumbersFindTheirEntryAndEveryFieldIsKept) {
  const auto database = freshDatabase();
  LinkHistory history(database);
  const HistoryEntry first{.time = at(1000.5),
                           .link = "https://a.test/?q=1",
                           .source = "Chat",
                           .workspace = "2: Work",
                           .browser = "chromium/Work",
                           .rule = "rules[0]"};
  ASSERT_TRUE(history.add(first, 7, at(1000.5)));
  ASSERT_TRUE(history.add(entry("https://b.test/", 1001), 7, at(1001)));
  const auto found = history.find(1, 7, at(1002));
  ASSERT_TRUE(found);
  HistoryEntry expected = first;
  // The number is given by the history, counting from 1, so it is the one field in which the entry
  // found differs from the entry added.
  expected.number = 1;
  EXPECT_EQ(*found, expected);
  EXPECT_EQ(history.recent(7, at(1002), 1).front().number, 2);
  EXPECT_FALSE(history.find(3, 7, at(1002)));
  // Nothing has been added since, so no add has removed the entry; `find` itself has to apply the
  // limit of 7 days.
  EXPECT_FALSE(history.find(1, 7, at(1000.5 + 8 * kDay))) << "older than the days kept";
  // Readable by the user alone: links say where the user has been.
  struct stat info {};
  ASSERT_EQ(::stat(database.c_str(), &info), 0);
  // The mask drops the file type bits that `st_mode` also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A row a newer Corvane wrote in a form this one does not know is left out, not misread.
TEST(LinkHistoryTest, RowsOfANewerFormAreLeftOut) {
  const auto database = freshDatabase();
  LinkHistory history(database);
  ASSERT_TRUE(history.add(entry("https://old.test/", 10), 7, at(10)));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // Written past `LinkHistory`, with form 2. Its time, 11, is well within the 7 days at 12, so the
  // form alone can be what keeps it out, both from the list and from a search by number.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO history(time, link, source, workspace, browser, rule, form) "
                         "VALUES(11, 'https://new.test/', '', '', 'x', 'y', 2)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(links(history.recent(7, at(12), 50)), std::vector<std::string>{"https://old.test/"});
  EXPECT_FALSE(history.find(2, 7, at(12)));
}

// Another writer holding the database costs the entry, after a moment, never the caller's time
// beyond that; the entry is said lost in the log.
TEST(LinkHistoryTest, ABusyDatabaseDropsTheEntryWithALogLine) {
  const auto database = freshDatabase();
  LinkHistory history(database);
  ASSERT_TRUE(history.add(entry("https://first.test/", 10), 7, at(10)));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // Takes the write lock at once, without changing anything. SQLite locks hold between connections
  // of one process too, so this stands in for another program.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Starts after the first add, so that only the blocked one can account for the warning counted
  // below.
  SharedLogCapture log;
  EXPECT_FALSE(history.add(entry("https://second.test/", 11), 7, at(11)));
  // The lock has to go before the history is read again. The last check then shows that the lost
  // entry is not added later, once the database is free.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto warnings = log.messages("WARNING");
  // Stops the test if there is no warning, as the next line reads the first one.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Cannot keep the link in the history: ")) << warnings[0];
  EXPECT_EQ(links(history.recent(7, at(12), 50)), std::vector<std::string>{"https://first.test/"});
}

}  // namespace
}  // namespace corvane::testing
