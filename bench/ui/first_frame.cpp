// Time from process start to the picker's frames, read back from the window: the first frame
// with visible content, and the first in which every icon is drawn. The picker (loaded
// through the library's C entry points, as `corvane` does) runs ready (a link to choose for)
// and pending (the link still expanding: the strip blurred), each with a cold icon cache
// (emptied before the run) and a warm one, in alternating child processes of one run beside
// the baseline: an empty Qt Quick window with one Text; and the settings window, complete once
// the browser icons in view are drawn. Prints medians, the ratios to the baseline and the
// children's peak resident memory.
//   xvfb-run -a corvane_ui_first_frame [rounds]
//
// A frame is read back with QQuickWindow::grabWindow when it has been swapped; with the
// software scene graph that renders the same scene again, so what it shows is what was on
// screen, and the time is taken before it. A pixel is drawn when it differs from the window's
// background (the colour at its top-left corner) by more than kLevels on a channel; an icon is
// drawn when a fifth of its square is, leaving out the busy indicator's disc laid over it.
// The picker fades in (OpenLinkView): a frame early in the fade shows its icons faint, and
// counts once they differ from the background by that much. With CORVANE_BENCH_TRACE set, a
// child (run by hand: corvane_ui_first_frame --picker) describes each frame on stderr. With
// CORVANE_BENCH_FRAME set to a file name, such a child saves its complete frame there as an
// image. With CORVANE_BENCH_WITHOUT_OWN_ICON set, the children do not see Corvane's own icon (as in
// a build tree that is not installed).
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "core/FakeWorkspace.h"
#include "platform/UiEntry.h"
#include "storage/Storage.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLevels = 2;
// A child that shows nothing complete in this time is reported as failed.
constexpr int kGiveUpMs = 5000;

// The same choice the window library makes, so both windows draw with one backend.
void chooseBackend() {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
      qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") &&
      !QFileInfo::exists(QStringLiteral("/dev/dri/renderD128"))) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
}

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void report(const char* what, long long ns) {
  std::printf("%s %lld\n", what, ns);
  std::fflush(stdout);
}

void collect(QQuickItem* item, const char* name, std::vector<QQuickItem*>& found) {
  if (item->objectName() == QLatin1String(name)) found.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, name, found);
}

bool differs(QRgb pixel, QRgb background) {
  return std::abs(qRed(pixel) - qRed(background)) > kLevels ||
         std::abs(qGreen(pixel) - qGreen(background)) > kLevels ||
         std::abs(qBlue(pixel) - qBlue(background)) > kLevels ||
         std::abs(qAlpha(pixel) - qAlpha(background)) > kLevels;
}

// Watches each frame of `window` and reports the first with visible content and the first
// with every icon (objectName "icon") drawn, then ends the process. A window without icons is
// complete with its first visible frame.
void watchFrames(QQuickWindow* window) {
  if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE")) {
    // Where the time between the views' creation and the first frame goes.
    const auto mark = [](const char* what) {
      return [what] { std::fprintf(stderr, "%s at %lld\n", what, nowNs()); };
    };
    QObject::connect(window, &QWindow::visibleChanged, mark("window shown"));
    QObject::connect(window, &QQuickWindow::sceneGraphInitialized, mark("scene graph ready"));
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, mark("synchronising"));
    QObject::connect(window, &QQuickWindow::beforeRendering, mark("rendering"));
  }
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
    static bool visibleReported = false;
    const long long swapped = nowNs();
    const QImage frame = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
    if (frame.isNull()) return;
    const qreal ratio = frame.devicePixelRatio();
    const QRgb background = frame.pixel(0, 0);
    std::vector<QQuickItem*> icons;
    collect(window->contentItem(), "icon", icons);
    std::vector<QQuickItem*> overlays;
    collect(window->contentItem(), "overlayView", overlays);
    QRectF disc;
    if (!overlays.empty()) {
      const QRectF overlay = overlays.front()->mapRectToScene(overlays.front()->boundingRect());
      disc = QRectF(overlay.center() - QPointF(30, 30), QSizeF(60, 60));
    }
    auto drawn = [&](const QRectF& area) {
      int counted = 0;
      int changed = 0;
      const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toRect();
      for (int y = std::max(0, pixels.top()); y <= std::min(frame.height() - 1, pixels.bottom());
           ++y) {
        for (int x = std::max(0, pixels.left()); x <= std::min(frame.width() - 1, pixels.right());
             ++x) {
          if (disc.contains(QPointF(x, y) / ratio)) continue;
          ++counted;
          if (differs(frame.pixel(x, y), background)) ++changed;
        }
      }
      return counted > 0 && changed * 5 >= counted;
    };
    bool anything = false;
    for (int y = 0; y < frame.height() && !anything; ++y) {
      for (int x = 0; x < frame.width() && !anything; ++x) {
        anything = differs(frame.pixel(x, y), background);
      }
    }
    if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE")) {
      int shown = 0;
      for (QQuickItem* icon : icons) shown += drawn(icon->mapRectToScene(icon->boundingRect()));
      std::fprintf(stderr, "frame at %lld: %s, %d of %zu icons drawn\n", swapped,
                   anything ? "content" : "background only", shown, icons.size());
    }
    if (!anything) return;
    if (!visibleReported) {
      visibleReported = true;
      report("visible", swapped);
    }
    const QRectF scene(QPointF(0, 0), QSizeF(frame.size()) / ratio);
    for (QQuickItem* icon : icons) {
      // An icon scrolled out of view (the settings window's lower browsers) is not on screen.
      const QRectF area = icon->mapRectToScene(icon->boundingRect());
      if (!area.intersects(scene)) continue;
      if (!drawn(area)) return;
    }
    report("complete", swapped);
    if (const QString path = qEnvironmentVariable("CORVANE_BENCH_FRAME"); !path.isEmpty()) {
      frame.save(path);
    }
    ::_exit(0);
  });
}

int runEmpty(int argc, char** argv) {
  chooseBackend();
  QGuiApplication application(argc, argv);
  if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE"))
    std::fprintf(stderr, "app at %lld\n", nowNs());
  QQmlApplicationEngine engine;
  if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE"))
    std::fprintf(stderr, "engine at %lld\n", nowNs());
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, [](QObject* object) {
    if (auto* window = qobject_cast<QQuickWindow*>(object)) watchFrames(window);
  });
  engine.loadData(
      "import QtQuick\n"
      "Window { width: 448; height: 146; visible: true; color: Qt.rgba(0.16, 0.16, 0.18, 0.94)\n"
      "  Text { anchors.centerIn: parent; text: \"Corvane\"; color: \"white\"\n"
      "         font.pixelSize: 20; font.bold: true } }");
  if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE"))
    std::fprintf(stderr, "loaded at %lld\n", nowNs());
  return QGuiApplication::exec();
}

// The picker as an undecided link shows it (`ready`: routing is done and the link waits for a
// choice), or while a short link is still being expanded (the strip blurred under a busy
// indicator).
int runPicker(int argc, char** argv, bool ready) {
  using corvane::Browser;
  corvane::testing::FakeWorkspace workspace;
  // Icons of the Adwaita theme that exist only at 48 pixels and below, and at 512.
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

  corvane::UiContext context{&state, &workspace, &workspace, &workspace, &storage, &argc, argv};
  const bool trace = qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE");
  if (trace) std::fprintf(stderr, "creating the views at %lld\n", nowNs());
  if (!corvane_ui_create(&context)) return 1;
  if (trace) std::fprintf(stderr, "views created at %lld\n", nowNs());
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) watchFrames(quick);
  }
  corvane_ui_show_windows();
  return corvane_ui_exec();
}

// The settings window as `corvane settings` shows it, on a configuration of the same browsers
// (written by the parent into the children's home). Complete once the icons in view are drawn.
int runSettings(int argc, char** argv) {
  corvane::testing::FakeWorkspace workspace;
  const std::pair<const char*, const char*> entries[] = {{"firefox-esr", "text-html"},
                                                         {"chromium", "network-server"},
                                                         {"org.gnome.Epiphany", "folder-remote"},
                                                         {"falkon", "computer"}};
  for (const auto& [name, icon] : entries) workspace.install(name, std::string(icon));
  auto config = std::make_shared<const corvane::Config>();
  corvane::BrowsersModel browsers(config->browsers, config, workspace);
  corvane::AppState state(config, browsers);
  corvane::Storage storage(std::filesystem::temp_directory_path() / "corvane-bench.sqlite3");
  corvane::UiContext context{&state,     &workspace, &workspace,
                             &workspace, &storage,   &argc,
                             argv,       nullptr,    corvane::FirstWindow::settings};
  if (!corvane_ui_create(&context)) return 1;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) watchFrames(quick);
  }
  corvane_ui_show_windows();
  return corvane_ui_exec();
}

struct Sample {
  double visibleMs = -1;
  double completeMs = -1;
  double peakMiB = -1;
};

// Spawns `self mode` and reads its reports.
Sample timeChild(const char* self, const char* mode) {
  Sample sample;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return sample;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  char* arguments[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t child = 0;
  const long long start = nowNs();
  const int spawned = posix_spawn(&child, self, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned == 0) {
    std::string text;
    char buffer[256];
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGiveUpMs);
    while (text.find("complete") == std::string::npos && Clock::now() < deadline) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    long long ns = 0;
    if (const auto at = text.find("visible "); at != std::string::npos) {
      ns = std::atoll(text.c_str() + at + 8);
      sample.visibleMs = (ns - start) / 1e6;
    }
    if (const auto at = text.find("complete "); at != std::string::npos) {
      ns = std::atoll(text.c_str() + at + 9);
      sample.completeMs = (ns - start) / 1e6;
    }
    if (sample.completeMs < 0) ::kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    sample.peakMiB = usage.ru_maxrss / 1024.0;
  }
  ::close(pipeEnds[0]);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
  const char* label;
  const char* mode;
  bool cold;
  std::vector<double> visible, complete, peak;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("CORVANE_BENCH_TRACE")) {
    std::fprintf(stderr, "main at %lld\n", nowNs());
  }
  if (argc >= 2 && std::strcmp(argv[1], "--empty") == 0) return runEmpty(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--picker") == 0) return runPicker(argc, argv, true);
  if (argc >= 2 && std::strcmp(argv[1], "--picker-pending") == 0) {
    return runPicker(argc, argv, false);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--settings") == 0) return runSettings(argc, argv);

  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
  // A desktop session always has clients on its display (the window manager at least). Without
  // one, an X server resets itself each time its last client leaves, and every child would wait
  // for that reset before it could connect.
  xcb_connection_t* session = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(session) != 0) {
    std::fprintf(stderr, "cannot connect to the display\n");
    return 1;
  }
  // The children's caches (the icon cache, fontconfig's) in a directory of this run, never
  // the user's.
  std::string cacheHome =
      (std::filesystem::temp_directory_path() / "corvane-bench-cache-XXXXXX").string();
  if (::mkdtemp(cacheHome.data()) == nullptr) return 1;
  ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
  const std::filesystem::path iconCache = std::filesystem::path(cacheHome) / "corvane";
  // The build tree's share/ mirrors an installed prefix: with it the windows find Corvane's own
  // icon as an installed Corvane does. Without it Qt searches every theme for the missing icon
  // before the first frame (6-13 ms here), a cost no installed copy pays.
  const std::filesystem::path share =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "share";
  const bool asInstalled = std::filesystem::exists(share / "icons") &&
                           !qEnvironmentVariableIsSet("CORVANE_BENCH_WITHOUT_OWN_ICON");
  if (asInstalled) {
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string rest = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    ::setenv("XDG_DATA_DIRS", (share.string() + ":" + rest).c_str(), 1);
  }

  // The settings window reads the configuration in the children's home.
  const std::filesystem::path home = std::filesystem::path(cacheHome) / "home";
  std::filesystem::create_directories(home / ".config" / "corvane");
  std::ofstream(home / ".config" / "corvane" / ".corvane.toml")
      << "stripTrackingAttributes = true\n\n"
         "[[browsers]]\nname = \"firefox-esr\"\nshortcut = \"f\"\n\n"
         "[[browsers]]\nname = \"chromium\"\nshortcut = \"c\"\n"
         "domains = [\"meet.google.com\"]\n\n"
         "[[browsers]]\nname = \"org.gnome.Epiphany\"\nshortcut = \"e\"\n\n"
         "[[browsers]]\nname = \"falkon\"\n";
  ::setenv("HOME", home.c_str(), 1);

  std::vector<Series> series = {
      {"empty window, one Text", "--empty", false, {}, {}, {}},
      {"picker ready, cold cache", "--picker", true, {}, {}, {}},
      {"picker ready, warm cache", "--picker", false, {}, {}, {}},
      {"picker pending, cold cache", "--picker-pending", true, {}, {}, {}},
      {"picker pending, warm cache", "--picker-pending", false, {}, {}, {}},
      {"settings window", "--settings", false, {}, {}, {}}};
  // One warm-up of each, so the file cache is equally warm for all. Each cold run leaves the
  // icon cache filled for the warm run after it.
  for (const Series& s : series) timeChild(argv[0], s.mode);
  for (int round = 0; round < rounds; ++round) {
    for (Series& s : series) {
      std::error_code error;
      if (s.cold) std::filesystem::remove_all(iconCache, error);
      const Sample sample = timeChild(argv[0], s.mode);
      if (sample.completeMs < 0) {
        std::fprintf(stderr, "%s: no complete frame (is a display available?)\n", s.label);
        std::filesystem::remove_all(cacheHome);
        return 1;
      }
      s.visible.push_back(sample.visibleMs);
      s.complete.push_back(sample.completeMs);
      s.peak.push_back(sample.peakMiB);
    }
  }
  const double baseline = median(series.front().visible);
  std::printf("medians of %d rounds (ms from spawn; ratio: to the empty window's first frame)\n",
              rounds);
  std::printf("%-28s %9s %9s %7s %9s\n", "", "visible", "all icons", "ratio", "peak RSS");
  for (const Series& s : series) {
    const double complete = median(s.complete);
    std::printf("%-28s %9.1f %9.1f %7.2f %6.1f MiB\n", s.label, median(s.visible), complete,
                complete / baseline, median(s.peak));
  }
  std::printf("targets: all icons warm <= 1.25, cold <= 1.50; settings window <= 2.00\n");
  std::printf("Corvane's own icon %s\n",
              asInstalled ? "found as installed (in the build tree's share/)"
                          : "not installed (CORVANE_BENCH_WITHOUT_OWN_ICON, or no share/)");
  std::filesystem::remove_all(cacheHome);
  xcb_disconnect(session);
  return 0;
}
