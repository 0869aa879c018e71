/*
 * Checks FileOpener against a fake workspace and real files under the test home directory. Each
 * opener gets an application name and identifier, with the workspace passed twice, so one fake
 * both looks up applications and records openings. The flag passed to open chooses between that
 * named application and the default one. Results come back as an optional error, where nullopt
 * means the file was opened.
 */
#include "routing/FileOpener.h"

#include <gtest/gtest.h>

#include <fstream>

#include "FakeWorkspace.h"
#include "TestHome.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;

TEST(FileOpenerTest, ChecksFileThenApplicationThenOpening) {
  const auto existing = testing::testHome() / "opener file.toml";
  std::ofstream(existing) << "x";
  const auto missing = (testing::testHome() / "no such file").string();

  // Rows combine several failures to pin the order of the checks: with neither file nor
  // application the missing file is reported, and with a file but no application the prepared
  // refusal does not show.
  const struct {
    const char* name;
    std::string path;
    bool installed;
    std::optional<std::string> openError;
    std::optional<std::string> expected;
  } cases[] = {
      {"no file, no application", missing, false, std::nullopt, "fileNotFound(" + missing + ")"},
      {"no file", missing, true, std::nullopt, "fileNotFound(" + missing + ")"},
      {"empty path", "", true, std::nullopt, "fileNotFound()"},
      {"no application", existing.string(), false, "refused",
       "applicationNotFound(org.example.Console)"},
      {"refused", existing.string(), true, "Permission denied",
       "workspaceOpenFailed(Permission denied)"},
      {"opened", existing.string(), true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkspace workspace;
    if (c.installed) workspace.install("org.example.Console");
    workspace.openFileError = c.openError;
    FileOpener opener("Console", "org.example.Console", workspace, workspace);
    const auto error = opener.open(c.path, true);
    EXPECT_EQ(error ? std::optional(describe(*error)) : std::nullopt, c.expected);
    if (!c.expected) {
      ASSERT_EQ(workspace.openedFiles.size(), 1u);
      EXPECT_EQ(workspace.openedFiles[0].first, existing);
      EXPECT_EQ(workspace.openedFiles[0].second, workspace.entryPath("org.example.Console"));
    }
  }
}

TEST(FileOpenerTest, DefaultApplicationGetsAFileUri) {
  // The names hold characters that a URI must escape: space becomes %20, '%' becomes %25, '#'
  // becomes %23 and '?' becomes %3F, while '/' stays as the separator.
  const auto dir = testing::testHome() / "a dir%";
  std::filesystem::create_directories(dir);
  const auto file = dir / "conf #1?.toml";
  std::ofstream(file) << "x";
  FakeWorkspace workspace;  // nothing installed: the application is not needed
  FileOpener opener("Editor", "org.example.Editor", workspace, workspace);
  EXPECT_EQ(opener.open(file.string(), false), std::nullopt);
  ASSERT_EQ(workspace.openedWithDefault.size(), 1u);
  EXPECT_EQ(workspace.openedWithDefault[0],
            "file://" + testing::testHome().string() + "/a%20dir%25/conf%20%231%3F.toml");
  EXPECT_TRUE(workspace.openedFiles.empty());

  const auto error = opener.open((dir / "gone").string(), false);
  ASSERT_TRUE(error);
  EXPECT_TRUE(std::holds_alternative<FileOpenError::FileNotFound>(error->error));
}

}  // namespace
}  // namespace corvane
