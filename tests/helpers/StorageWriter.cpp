// A second process for the storage tests, writing the preferences database as the agent does.
//
//   corvane_storage_writer write DATABASE COUNT
//     saves COUNT pairs of focus records through Storage. Step i saves, in one call, either
//     (current: org.example.app<i>, previous: Corvane) for even i or (current: Corvane,
//     previous: org.example.app<i>) for odd i, so every whole state names org.example.app<i>
//     as the source of a link while a mix of two steps can name Corvane.
//   corvane_storage_writer hold DATABASE
//     opens a write transaction, replaces "current-app" with org.example.held, prints "held",
//     and commits only when its standard input closes.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "storage/Storage.h"

namespace {

corvane::FocusAppInfo record(std::string desktopId, double seconds) {
  return {std::move(desktopId), "Test App", corvane::Date{std::chrono::duration<double>(seconds)}};
}

int write(const char* database, int count) {
  corvane::Storage storage(database);
  for (int i = 0; i < count; ++i) {
    auto app = record("org.example.app" + std::to_string(i), 1.7e9 + i);
    auto corvane = record(std::string(corvane::kAppDomain), 1.7e9 + i);
    if (i % 2 == 0) {
      storage.saveFocusRecords(app, corvane);
    } else {
      storage.saveFocusRecords(corvane, app);
    }
  }
  return 0;
}

int hold(const char* database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
  sqlite3_busy_timeout(db, 2000);
  const std::string bytes = record("org.example.held", 1.7e9).encode();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "UPDATE preferences SET value = ?1 WHERE domain = ?2 AND key = ?3", -1,
                         &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 3;
  }
  sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, corvane::kSharedSuite.data(),
                    static_cast<int>(corvane::kSharedSuite.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, corvane::kCurrentAppKey.data(),
                    static_cast<int>(corvane::kCurrentAppKey.size()), SQLITE_STATIC);
  if (sqlite3_step(statement) != SQLITE_DONE || sqlite3_changes(db) != 1) return 4;
  sqlite3_finalize(statement);

  std::cout << "held" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return committed ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return write(argv[2], std::atoi(argv[3]));
  if (mode == "hold" && argc == 3) return hold(argv[2]);
  std::fprintf(stderr, "usage: %s write DATABASE COUNT | hold DATABASE\n", argv[0]);
  return 1;
}
