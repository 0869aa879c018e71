/*
 * Exercises desktop-entry lookup and file opening against real .desktop files in a temporary XDG
 * tree. Each test creates its TempXdg first, because that points the environment at the tree, then
 * writes the entries and only then constructs the LinuxWorkspace. FileOpener receives that one
 * workspace for two of its parameters. The programs it starts are recorder scripts, so a
 * successful open is proved by the arguments the started process wrote down, not just by the
 * absence of an error.
 */
#include "platform/linux/LinuxWorkspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TempXdg.h"
#include "routing/FileOpener.h"

namespace corvane {
namespace {

using testing::installRecorderEntry;
using testing::TempXdg;
using testing::writeFile;

TEST(LinuxWorkspaceTest, FindsEntriesAndIcons) {
  TempXdg xdg;
  const auto file = installRecorderEntry(xdg, "org.example.Web", "sh %u");
  // Without an Icon line the icon lookup must give no value at all, not an empty string.
  writeFile(xdg.systemData1() / "applications/noicon.desktop",
            "[Desktop Entry]\nType=Application\nName=N\nExec=sh\n");
  // Installed means usable: an entry whose program is gone is not found.
  installRecorderEntry(xdg, "org.example.Gone", "no-such-browser-program %u");
  LinuxWorkspace workspace;
  EXPECT_EQ(workspace.entryPath("org.example.Web"), file);
  EXPECT_EQ(workspace.applicationIcon("org.example.Web"), "rec-icon");
  EXPECT_FALSE(workspace.applicationIcon("noicon"));
  EXPECT_FALSE(workspace.entryPath("org.example.Missing"));
  EXPECT_FALSE(workspace.applicationIcon("org.example.Missing"));
  EXPECT_FALSE(workspace.entryPath("org.example.Gone"));
}

TEST(FileOpenerTest, ReportsTheFirstFailureInOrder) {
  TempXdg xdg;
  const auto recorder = xdg.bin() / "viewer";
  testing::writeRecorder(recorder);
  installRecorderEntry(xdg, "org.example.Viewer", recorder.string() + " %f");
  // Installed, yet it cannot start: its working folder does not exist.
  installRecorderEntry(xdg, "org.example.Broken", recorder.string() + " %f",
                       "Path=" + (xdg.root() / "no-such-folder").string() + "\n");
  // Not installed: its program is gone.
  installRecorderEntry(xdg, "org.example.Gone", (xdg.bin() / "gone").string() + " %f");
  const auto file = xdg.home() / ".corvane.log";
  const auto missing = (xdg.home() / "missing.log").string();
  writeFile(file, "log");
  LinuxWorkspace workspace;

  // The first row has both faults at once and fixes their order: the missing file is reported
  // before the missing application. An expected nullopt means success, except in the "program
  // cannot start" row, which the loop checks by error type and message prefix.
  const struct {
    const char* name;
    std::string id;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"missing file and application", "org.example.Nothing", missing,
       "fileNotFound(" + missing + ")"},
      {"missing file", "org.example.Viewer", missing, "fileNotFound(" + missing + ")"},
      {"unknown application", "org.example.Nothing", file.string(),
       "applicationNotFound(org.example.Nothing)"},
      {"program gone", "org.example.Gone", file.string(), "applicationNotFound(org.example.Gone)"},
      {"program cannot start", "org.example.Broken", file.string(), std::nullopt},
      {"opened", "org.example.Viewer", file.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileOpener opener("Viewer", c.id, workspace, workspace);
    const auto error = opener.open(c.path, true);
    if (std::string(c.name) == "program cannot start") {
      ASSERT_TRUE(error);
      EXPECT_TRUE(std::holds_alternative<FileOpenError::WorkspaceOpenFailed>(error->error));
      EXPECT_TRUE(describe(*error).starts_with("workspaceOpenFailed(")) << describe(*error);
      continue;
    }
    // Both outcomes become an optional string, so success compares as nullopt and a failure by its
    // full text.
    EXPECT_EQ(error ? std::optional(describe(*error)) : std::nullopt, c.expected);
  }
  // The viewer runs as its own process and may still be writing when open() returns, hence the
  // wait. The single argument shows that %f was replaced by the path.
  const auto record = testing::awaitRecord(recorder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv, std::vector<std::string>{file.string()});
}

}  // namespace
}  // namespace corvane
