/*
 * Tests MainWindowController with one FakeWorkspace passed for all three of its workspace
 * arguments. A test sets up the fake's state or errors, calls an action, and then looks at what
 * the fake recorded, the controller's properties, its change signals and the captured log. The log
 * capture is made right before the action, and the entries are mostly compared as a whole list, so
 * an extra line fails as well as a missing one. Configuration and log paths lie in the test home,
 * and tests that write a configuration remove it at the end.
 */
#include "ui/MainWindowController.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Log.h"
#include "config/ConfigLoader.h"
#include "core/FakeWorkspace.h"
#include "core/TestHome.h"
#include "routing/FileOpener.h"

namespace corvane::testing {
namespace {

// The desktop id the controller must recognise as its own, and the one it must register when made
// the default.
constexpr const char* kOwnId = "org.corvane.corvane-app";

// Keeps the entries that begin with the prefix, in their order. rfind with position 0 can match at
// the very start and nowhere else, so a prefix found later in a message does not count.
std::vector<std::string> withPrefix(const std::vector<std::string>& entries,
                                    const std::string& prefix) {
  std::vector<std::string> result;
  for (const auto& entry : entries) {
    if (entry.rfind(prefix, 0) == 0) result.push_back(entry);
  }
  return result;
}

TEST(MainWindowControllerTest, IsDefaultBrowser) {
  struct Case {
    const char* label;
    std::optional<std::string> handler;
    bool expected;
    bool warns;
  };
  // Ids are compared exactly: a difference in case makes it another program. Having no handler
  // also answers false, but it is the one case that logs a warning.
  const Case cases[] = {
      {"this program", kOwnId, true, false},
      {"another browser", "firefox-esr", false, false},
      {"same id in another case", "Org.Corvane.Corvane-App", false, false},
      {"no handler at all", std::nullopt, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    FakeWorkspace workspace;
    workspace.defaultBrowser = test.handler;
    SharedLogCapture log;
    EXPECT_EQ(MainWindowController::isDefaultBrowser(workspace), test.expected);
    const auto warnings = withPrefix(log.entries(), "WARNING: ");
    if (test.warns) {
      // The whole list is compared, so the warning must appear once and alone among the warnings.
      EXPECT_EQ(warnings, std::vector<std::string>{"WARNING: Could not retrieve default browser"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(MainWindowControllerTest, RefreshShowsWarningOnlyWhenNotDefault) {
  FakeWorkspace workspace;
  workspace.defaultBrowser.emplace("chromium");
  // The fake stands in for each of the controller's three collaborators, so a change made through
  // one is seen through the others.
  MainWindowController controller(workspace, workspace, workspace);
  QSignalSpy changed(&controller, &MainWindowController::showDefaultButtonChanged);
  controller.refreshDefaultBrowser();
  EXPECT_TRUE(controller.showDefaultButton());
  EXPECT_EQ(changed.count(), 1);

  // Changed elsewhere: only a new test (the view appearing again) notices.
  workspace.defaultBrowser = kOwnId;
  // The property returns the answer of the last refresh and does not ask the workspace again, so
  // it still says true here.
  EXPECT_TRUE(controller.showDefaultButton());
  controller.refreshDefaultBrowser();
  EXPECT_FALSE(controller.showDefaultButton());
}

TEST(MainWindowControllerTest, MakeDefaultBrowserSucceeds) {
  FakeWorkspace workspace;
  workspace.defaultBrowser.emplace("firefox-esr");
  MainWindowController controller(workspace, workspace, workspace);
  controller.refreshDefaultBrowser();
  // Without the button showing first, its absence at the end would prove nothing.
  ASSERT_TRUE(controller.showDefaultButton());

  SharedLogCapture log;
  controller.makeDefaultBrowser();

  EXPECT_EQ(workspace.defaultBrowser, std::optional<std::string>(kOwnId));
  // The test does not call refreshDefaultBrowser() again: the action itself must bring the
  // property up to date.
  EXPECT_FALSE(controller.showDefaultButton());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"DEBUG: Trigger setDefaultApplication",
                                      "DEBUG: Trigger setDefaultApplication - result true"}));
}

TEST(MainWindowControllerTest, MakeDefaultBrowserRefused) {
  FakeWorkspace workspace;
  workspace.defaultBrowser.emplace("firefox-esr");
  // Makes the fake refuse the change with this text, which must turn up unaltered in the error
  // entry below.
  workspace.setDefaultError = "mimeapps.list is read-only";
  MainWindowController controller(workspace, workspace, workspace);
  controller.refreshDefaultBrowser();

  SharedLogCapture log;
  controller.makeDefaultBrowser();

  // A refusal leaves the button in place, so the user can try again.
  EXPECT_TRUE(controller.showDefaultButton());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{
                "DEBUG: Trigger setDefaultApplication",
                "ERROR: Error with setDefaultApplication: mimeapps.list is read-only",
                "DEBUG: Trigger setDefaultApplication - result false"}));
}

// An action that changes nothing else on screen says what it did, and says it again when
// repeated, so that it is announced each time.
TEST(MainWindowControllerTest, StatusSaysWhatEachActionDid) {
  // Pairs each action with the sentence it must leave in status(). The error, when given, makes
  // the fake refuse to change the default browser.
  const struct {
    const char* label;
    std::optional<std::string> setDefaultError;
    std::function<void(MainWindowController&)> act;
    const char* status;
  } cases[] = {
      {"config path", std::nullopt, [](auto& c) { c.copyConfigPath(); }, "Config path copied"},
      {"log path", std::nullopt, [](auto& c) { c.copyLogPath(); }, "Log path copied"},
      {"made default", std::nullopt, [](auto& c) { c.makeDefaultBrowser(); },
       "Corvane is now the default browser"},
      {"refused", "mimeapps.list is read-only", [](auto& c) { c.makeDefaultBrowser(); },
       "Corvane could not be made the default browser"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    FakeWorkspace workspace;
    workspace.defaultBrowser.emplace("firefox-esr");
    if (test.setDefaultError) workspace.setDefaultError = *test.setDefaultError;
    MainWindowController controller(workspace, workspace, workspace);
    EXPECT_EQ(controller.status(), "");
    QSignalSpy changes(&controller, &MainWindowController::statusChanged);

    test.act(controller);
    // The second call produces the same text as the first. For "made default" it also runs when
    // this program is the default already, and must still report success.
    test.act(controller);

    EXPECT_EQ(controller.status().toStdString(), test.status);
    // Two signals for two equal texts: a setter that notified only when the text differs would
    // give one. Counted before the refresh below, which changes the status again.
    EXPECT_EQ(changes.count(), 2);
    // A main view shown again starts with nothing said.
    controller.refreshDefaultBrowser();
    EXPECT_EQ(controller.status(), "");
  }
}

TEST(MainWindowControllerTest, CopiesPlainPaths) {
  FakeWorkspace workspace;
  MainWindowController controller(workspace, workspace, workspace);
  // The clipboard belongs to the QGuiApplication, so the test program must have created one before
  // this runs.
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Puts foreign text there first, so that a path left over from elsewhere cannot pass for the
  // copy.
  clipboard->setText("something else");
  controller.copyConfigPath();
  EXPECT_EQ(clipboard->text().toStdString(), ConfigLoader::configFilePath().string());
  // Compared with a spelled-out path too: the check above would still pass if configFilePath()
  // itself began to return another place.
  EXPECT_EQ(clipboard->text().toStdString(),
            (testHome() / ".config" / "corvane" / ".corvane.toml").string());

  controller.copyLogPath();
  EXPECT_EQ(clipboard->text().toStdString(), Log::logFilePath().string());
  EXPECT_EQ(clipboard->text().toStdString(), (testHome() / ".corvane.log").string());
}

TEST(MainWindowControllerTest, OpenConfigThatIsMissingLogsAndOpensNothing) {
  const std::filesystem::path config = ConfigLoader::configFilePath();
  // Another test may have left the file; removing one that is not there is no error.
  std::filesystem::remove(config);
  FakeWorkspace workspace;
  MainWindowController controller(workspace, workspace, workspace);

  SharedLogCapture log;
  controller.openConfig();

  // Both of the fake's records stay empty, so the missing file is noticed before the workspace is
  // asked to open anything.
  EXPECT_TRUE(workspace.openedWithDefault.empty());
  EXPECT_TRUE(workspace.openedFiles.empty());
  EXPECT_EQ(log.entries(),
            std::vector<std::string>{"DEBUG: cannot open config to edit: " +
                                     describe(FileOpenError::fileNotFound(config.string()))});
  // The window gets a sentence of its own with the path in it, not the text that goes to the log.
  EXPECT_EQ(controller.openError().toStdString(),
            "Cannot open the configuration " + config.string() + ": there is no such file");
}

TEST(MainWindowControllerTest, OpenConfigUsesTheDefaultApplication) {
  const std::filesystem::path config = ConfigLoader::configFilePath();
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "browsers = []\n";
  FakeWorkspace workspace;  // no editor installed: the type's default application opens it
  MainWindowController controller(workspace, workspace, workspace);

  SharedLogCapture log;
  controller.openConfig();

  // The workspace is handed a file URI and not a plain path.
  EXPECT_EQ(workspace.openedWithDefault, std::vector<std::string>{fileURI(config)});
  // A successful open leaves no trace in the log.
  EXPECT_TRUE(log.entries().empty());
  std::filesystem::remove(config);
}

// Both files open with the desktop's default application for their type, as xdg-open would
// open them; a failure is shown in the window as well as logged, and goes once a file opens.
TEST(MainWindowControllerTest, FilesOpenWithTheDefaultApplicationAndAFailureIsShown) {
  const std::filesystem::path config = ConfigLoader::configFilePath();
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "browsers = []\n";
  // Writes and flushes one entry so that the log file exists. The failure wanted below is the
  // workspace's, not that of a missing file.
  Log::shared().log("make sure the log file exists", Log::Level::critical);
  Log::shared().flush();
  // The log and the window word the same failure differently, hence a prefix for the log entry and
  // a separate name for the sentence shown.
  struct Case {
    const char* label;
    std::function<void(MainWindowController&)> open;
    std::filesystem::path file;
    std::string logPrefix;
    std::string what;
  };
  const Case cases[] = {
      {"the log", [](MainWindowController& c) { c.openLog(); }, Log::logFilePath(),
       "DEBUG: cannot open logs: ", "the log"},
      {"the configuration", [](MainWindowController& c) { c.openConfig(); }, config,
       "DEBUG: cannot open config to edit: ", "the configuration"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    FakeWorkspace workspace;  // no text editor installed at all
    MainWindowController controller(workspace, workspace, workspace);
    int changes = 0;
    QObject::connect(&controller, &MainWindowController::openErrorChanged, [&] { ++changes; });

    // The fake now refuses to open files, as a desktop without a handler for the type would.
    workspace.openWithDefaultError = "No application is registered as handling this file";
    SharedLogCapture log;
    test.open(controller);
    // The attempt is recorded although it fails, and no other way of opening the file is tried
    // after it.
    EXPECT_EQ(workspace.openedWithDefault, std::vector<std::string>{fileURI(test.file)});
    EXPECT_TRUE(workspace.openedFiles.empty());
    EXPECT_EQ(log.entries(),
              std::vector<std::string>{test.logPrefix +
                                       describe(FileOpenError::workspaceOpenFailed(
                                           "No application is registered as handling this file"))});
    EXPECT_EQ(controller.openError().toStdString(),
              "Cannot open " + test.what + " " + test.file.string() +
                  ": No application is registered as handling this file");
    EXPECT_EQ(changes, 1);

    workspace.openWithDefaultError.reset();
    test.open(controller);
    // Two attempts, the refused one and this one. The success clears the message, which is the
    // second change signalled.
    EXPECT_EQ(workspace.openedWithDefault.size(), 2u);
    EXPECT_TRUE(controller.openError().isEmpty());
    EXPECT_EQ(changes, 2);
  }
  // Removed after the loop, since the second case needs the file.
  std::filesystem::remove(config);
}

}  // namespace
}  // namespace corvane::testing
