// Time from process start to the first frame on screen: the picker (loaded through the
// library's C entry points, as `corvane` does) against an empty Qt Quick window, in
// alternating child processes of one run. Prints the medians and their ratio.
//   corvane_ui_first_frame [rounds]
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "core/FakeWorkspace.h"
#include "storage/Storage.h"
#include "ui/UiEntry.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The same choice the window library makes, so both windows draw with one backend.
void chooseBackend() {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
      qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") &&
      !QFileInfo::exists(QStringLiteral("/dev/dri/renderD128"))) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
}

void reportFrameAndExit() {
  std::fputs("frame\n", stdout);
  std::fflush(stdout);
  ::_exit(0);
}

int runEmpty(int argc, char** argv) {
  chooseBackend();
  QGuiApplication application(argc, argv);
  QQuickWindow window;
  window.resize(560, 146);
  QObject::connect(&window, &QQuickWindow::frameSwapped, &reportFrameAndExit);
  window.show();
  return QGuiApplication::exec();
}

// The smallest Qt Quick application: an empty Window from QML, through the QML engine.
int runEmptyQml(int argc, char** argv) {
  chooseBackend();
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, [](QObject* object) {
    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
      QObject::connect(window, &QQuickWindow::frameSwapped, &reportFrameAndExit);
    }
  });
  engine.loadData("import QtQuick\nWindow { width: 560; height: 146; visible: true }");
  return QGuiApplication::exec();
}

// The picker as an undecided link shows it (`ready`: routing is done and the link waits for a
// choice), or while a short link is still being expanded (the strip blurred under a busy
// indicator).
int runPicker(int argc, char** argv, bool ready) {
  using corvane::Browser;
  corvane::testing::FakeWorkspace workspace;
  const std::pair<const char*, const char*> entries[] = {{"firefox-esr", "text-html"},
                                                         {"chromium", "network-server"},
                                                         {"org.gnome.Epiphany", "folder-remote"},
                                                         {"falkon", "computer"}};
  auto config = std::make_shared<corvane::Config>();
  for (const auto& [name, icon] : entries) {
    workspace.install(name, std::string(icon));
    Browser browser;
    browser.name = name;
    browser.shortcut = std::string(1, name[0]);
    config->browsers.push_back(browser);
  }
  std::shared_ptr<const corvane::Config> shared = config;
  corvane::BrowsersModel browsers(shared->browsers, shared, workspace);
  corvane::AppState state(shared, browsers);
  corvane::Storage storage(std::filesystem::temp_directory_path() / "corvane-bench.sqlite3");
  // As link intake does it: the link has arrived, routing is under way...
  state.setOpeningLink(true);
  // ...and, for a link that no rule decides, is over before the window work runs.
  if (ready) state.setUrl("https://news.example/story?id=42");

  corvane::UiContext context{&state, &workspace, &storage, &argc, argv};
  if (!corvane_ui_create(&context)) return 1;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
      QObject::connect(quick, &QQuickWindow::frameSwapped, &reportFrameAndExit);
    }
  }
  corvane_ui_show_windows();
  return corvane_ui_exec();
}

// Spawns `self mode` and returns the milliseconds until it reports its first frame.
double timeChild(const char* self, const char* mode) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  char* arguments[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t child = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&child, self, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  double elapsed = -1;
  if (spawned == 0) {
    char buffer[64];
    const ssize_t read = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (read > 0 && std::strncmp(buffer, "frame", 5) == 0) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::close(pipeEnds[0]);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--empty") == 0) return runEmpty(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--empty-qml") == 0) return runEmptyQml(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--picker") == 0) return runPicker(argc, argv, true);
  if (argc >= 2 && std::strcmp(argv[1], "--picker-pending") == 0) {
    return runPicker(argc, argv, false);
  }

  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 31;
  // A desktop session always has clients on its display (the window manager at least). Without
  // one, an X server resets itself each time its last client leaves, and every child would wait
  // for that reset before it could connect.
  xcb_connection_t* session = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(session) != 0) {
    std::fprintf(stderr, "cannot connect to the display\n");
    return 1;
  }
  std::vector<double> empty;
  std::vector<double> emptyQml;
  std::vector<double> picker;
  std::vector<double> pending;
  // One warm-up of each, so the file cache is equally warm for all.
  for (const char* mode : {"--empty", "--empty-qml", "--picker", "--picker-pending"}) {
    timeChild(argv[0], mode);
  }
  for (int round = 0; round < rounds; ++round) {
    const double e = timeChild(argv[0], "--empty");
    const double q = timeChild(argv[0], "--empty-qml");
    const double p = timeChild(argv[0], "--picker");
    const double b = timeChild(argv[0], "--picker-pending");
    if (e < 0 || q < 0 || p < 0 || b < 0) {
      std::fprintf(stderr, "a child reported no frame (is a display available?)\n");
      return 1;
    }
    empty.push_back(e);
    emptyQml.push_back(q);
    picker.push_back(p);
    pending.push_back(b);
  }
  const double emptyMedian = median(empty);
  const double emptyQmlMedian = median(emptyQml);
  const double pickerMedian = median(picker);
  const double pendingMedian = median(pending);
  std::printf("empty QQuickWindow (C++):   %.1f ms (median of %d)\n", emptyMedian, rounds);
  std::printf("empty Window (QML engine):  %.1f ms\n", emptyQmlMedian);
  std::printf("picker, link to choose for: %.1f ms\n", pickerMedian);
  std::printf("picker, link expanding:     %.1f ms\n", pendingMedian);
  std::printf("ratio picker/empty C++:     %.2f\n", pickerMedian / emptyMedian);
  std::printf("ratio picker/empty QML:     %.2f (target: at most 1.25)\n",
              pickerMedian / emptyQmlMedian);
  std::printf("ratio expanding/empty QML:  %.2f\n", pendingMedian / emptyQmlMedian);
  xcb_disconnect(session);
  return 0;
}
