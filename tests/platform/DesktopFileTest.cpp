/*
 * Checks the program's own desktop file and icon instead of ones made up for a test. The entry has
 * to pass desktop-file-validate where that is installed, read back through DesktopEntry and
 * ExecLine with the expected values, and lie unchanged, like the icon, in share/ of the build
 * tree. That last check relies on the test program running from a folder beside share/.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <variant>

#include "TempXdg.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"

extern char** environ;

namespace corvane::xdg {
namespace {

namespace fs = std::filesystem;

// Goes up two folders: /src/tests/data becomes /src/data. A trailing slash in the macro would use
// up one of the steps.
const fs::path kDataDir = fs::path(CORVANE_TEST_DATA_DIR).parent_path().parent_path() / "data";
const fs::path kEntry = kDataDir / "org.corvane.corvane-app.desktop";

// The build tree mirrors an installed prefix: bin/ beside share/.
fs::path buildShare() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share";
}

TEST(DesktopFileTest, PassesTheValidator) {
  const std::string validator = "/usr/bin/desktop-file-validate";
  if (!fs::exists(validator)) GTEST_SKIP() << "desktop-file-utils is not installed";
  // posix_spawn wants pointers to non-const char, hence the casts, and a null pointer to end the
  // list.
  std::vector<char*> argv = {const_cast<char*>(validator.c_str()),
                             const_cast<char*>(kEntry.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, validator.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so that is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DesktopFileTest, DeclaresABrowserThatTakesLinks) {
  const auto entry = DesktopEntry::load(kEntry, "org.corvane.corvane-app");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("Type"), "Application");
  EXPECT_EQ(entry->value("Name"), "Corvane");
  EXPECT_EQ(entry->value("Icon"), "org.corvane.corvane-app");
  EXPECT_EQ(entry->value("MimeType"), "x-scheme-handler/http;x-scheme-handler/https;text/html;");
  const auto exec = ExecLine::parse(entry->value("Exec").value_or(""));
  ASSERT_TRUE(std::holds_alternative<ExecLine>(exec));
  ExecContext context;
  // Two links have to end up in one command, not in one command each.
  context.targets = {{"https://a.example", "https://a.example"},
                     {"https://b.example", "https://b.example"}};
  EXPECT_EQ(std::get<ExecLine>(exec).expand(context),
            std::vector<std::vector<std::string>>(
                {{"corvane", "https://a.example", "https://b.example"}}));
}

TEST(DesktopFileTest, BuildTreeHoldsTheInstalledFiles) {
  const struct {
    fs::path source;
    fs::path copy;
  } cases[] = {
      {kEntry, buildShare() / "applications/org.corvane.corvane-app.desktop"},
      {kDataDir / "org.corvane.corvane-app.svg",
       buildShare() / "icons/hicolor/scalable/apps/org.corvane.corvane-app.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy.string());
    ASSERT_TRUE(fs::exists(c.copy));
    EXPECT_EQ(testing::readFile(c.copy), testing::readFile(c.source));
  }
  // Index 1 is the icon, so the order of the cases matters here.
  EXPECT_NE(testing::readFile(cases[1].source).find("#E0AB00"), std::string::npos);
}

}  // namespace
}  // namespace corvane::xdg
