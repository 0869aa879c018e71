/*
 * Checks that runtimeDirectory() creates and returns an owner-only directory below the XDG runtime
 * directory, and returns a string instead of a path when something unsuitable already has that
 * name. TempXdg must exist before the call, since it sets XDG_RUNTIME_DIR.
 */
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <variant>

#include "TempXdg.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempXdg;
using testing::writeFile;

TEST(RuntimeDirectoryTest, CreatesAPrivateDirectory) {
  TempXdg xdg;
  const auto dir = runtimeDirectory();
  ASSERT_TRUE(std::holds_alternative<fs::path>(dir)) << std::get<std::string>(dir);
  EXPECT_EQ(std::get<fs::path>(dir), xdg.runtimeDir() / "corvane");
  struct stat info {};
  // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(std::get<fs::path>(dir).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask drops the file type but keeps setuid, setgid and sticky, so 02700 would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Asked again, the same directory is fine.
  EXPECT_EQ(runtimeDirectory(), dir);
}

TEST(RuntimeDirectoryTest, RefusesUnsafeDirectories) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  } cases[] = {
      {"symlink",
       [](const fs::path& dir) {
         fs::create_directory(dir.parent_path() / "elsewhere");
         // The target is itself owner-only, which leaves the link as the reason for refusal.
         fs::permissions(dir.parent_path() / "elsewhere", fs::perms::owner_all,
                         fs::perm_options::replace);
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
       }},
      {"open to others",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all,
                         fs::perm_options::replace);
       }},
      {"a file", [](const fs::path& dir) { writeFile(dir, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case keeps one case's obstacle from blocking the next.
    TempXdg xdg;
    c.prepare(xdg.runtimeDir() / "corvane");
    EXPECT_TRUE(std::holds_alternative<std::string>(runtimeDirectory()));
  }
}

}  // namespace
}  // namespace corvane
