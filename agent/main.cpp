// corvane-agent: records the frontmost application and the one before it for Corvane.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "AgentLock.h"
#include "AgentOutput.h"
#include "AppTrackingService.h"
#include "ApplicationResolver.h"
#include "DesktopWait.h"
#include "FocusSourceChoice.h"
#include "platform/RuntimeDirectory.h"
#include "storage/Storage.h"

namespace {

using namespace corvane;

// How long the agent waits for a display it lost to come back (a compositor restarted) before
// it ends, freeing its lock for an agent started in the new session's environment.
constexpr std::chrono::seconds kDisplayReturn{15};

int fail(const std::string& message) {
  say(message);
  return 1;
}

std::filesystem::path installedKWinScript() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (executable.parent_path() / CORVANE_KWIN_SCRIPT_RELATIVE_PATH).lexically_normal();
}

/// What the lock file says follows what the agent sees and whether its last record was saved;
/// a failure to save is said once, and so is the recovery.
class Status {
 public:
  explicit Status(AgentLock& lock) : lock_(lock) {}

  void sight(bool seeing) {
    std::lock_guard guard(mutex_);
    seeing_ = seeing;
    announce();
  }

  /// A window in front was reported and its record handed to the store (`waiting`: the
  /// database is busy and the write waits).
  void reported(bool waiting) {
    std::lock_guard guard(mutex_);
    seeing_ = true;
    waiting_ = waiting;
    announce();
  }

  void saved(bool saved) {
    std::string message;
    {
      std::lock_guard guard(mutex_);
      waiting_ = false;
      if (!saved && saved_) {
        message = lastError_.empty() ? "cannot save the focus records" : lastError_;
        message +=
            "; the next failures are not repeated, and the agent says when the records "
            "are saved again";
      } else if (saved && !saved_) {
        message = "the focus records are saved again";
      }
      saved_ = saved;
      // A write's outcome says something only while the agent sees: the records of an agent
      // that cannot see name nothing, and one that starts seeing announces so itself.
      if (seeing_) announce();
    }
    if (!message.empty()) say(message);
  }

  /// Every failure the store reports comes from a write of the agent's; kept for `saved`.
  void storeError(const std::string& message) {
    std::lock_guard guard(mutex_);
    lastError_ = message;
  }

 private:
  void announce() {
    lock_.announce(!seeing_              ? AgentStatus::unseen
                   : waiting_ || !saved_ ? AgentStatus::unsaved
                                         : AgentStatus::watching);
  }

  AgentLock& lock_;
  std::mutex mutex_;
  bool seeing_ = false;
  bool waiting_ = false;
  bool saved_ = true;
  std::string lastError_;
};

/// Whether the environment names a display or a session bus the agent could wait for.
bool hasDisplayOrBus(const SessionKind& session) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return session.wayland || session.x11 || (bus != nullptr && *bus != '\0');
}

/// Whether `stopFd` has a stop request waiting.
bool stopRequested(int stopFd) {
  pollfd fd{stopFd, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked from the start so a stop request during set-up waits in the signal descriptor.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  // Corvane starts the agent with --log and its output on /dev/null: what the agent has to
  // say goes to Corvane's log instead of the terminal of whoever ran `corvane URL`.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--log") sayToLog();
  }

  auto directory = runtimeDirectory();
  if (auto* error = std::get_if<std::string>(&directory)) return fail(*error);
  auto acquired = AgentLock::acquire(std::get<std::filesystem::path>(directory));
  if (std::holds_alternative<AgentLock::HeldByAnother>(acquired)) return 0;
  if (auto* error = std::get_if<std::string>(&acquired)) return fail(*error);
  AgentLock& lock = std::get<AgentLock>(acquired);

  // Created last: its presence tells a watcher that the agent is set up and listening.
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return fail("cannot watch for stop signals");

  Status status(lock);
  Storage::setErrorReporter([&status](const std::string& message) { status.storeError(message); });
  AppTrackingService service(Storage::shared(), std::string(kAgentDesktopId),
                             AppTrackingService::systemNow, FocusRecordWriter::Retry(),
                             lock.instance(), [&status](bool saved) { status.saved(saved); });
  ApplicationResolver resolver;
  const SessionKind session = sessionKindFromEnvironment();
  const auto kwinScript = installedKWinScript();

  const auto blind = [&](const std::string& why) {
    status.sight(false);
    service.lostSight(why);
  };

  std::string toldWhy;
  bool displayLost = false;
  int exitStatus = 0;
  while (!stopRequested(stopFd)) {
    auto chosen = chooseFocusSource(session, kwinScript);
    std::string why;
    if (auto* error = std::get_if<std::string>(&chosen)) why = *error;
    if (auto* none = std::get_if<NoFocusSource>(&chosen)) why = none->message;
    if (!why.empty()) {
      if (!hasDisplayOrBus(session)) {
        // Nothing to wait for: the lock goes, and with it every record of this agent.
        exitStatus = fail(why);
        break;
      }
      // Writing nothing beats writing a wrong application: the records say why there is none,
      // and the agent keeps its lock only while it watches for what would give it a way.
      blind(why);
      // Once a display is lost, what a second look finds (no display yet) is no news.
      if (why != toldWhy && !displayLost) say(why);
      toldWhy = why;
      const auto waited = waitForDesktop(
          stopFd, session, displayLost,
          displayLost ? std::optional<std::chrono::milliseconds>(kDisplayReturn) : std::nullopt);
      if (waited == DesktopWaitResult::stopRequested) break;
      if (waited == DesktopWaitResult::nothingToWatch) {
        exitStatus = fail(why);
        break;
      }
      if (waited == DesktopWaitResult::timedOut) {
        exitStatus = fail(
            "the display did not come back; ending, so that the next start "
            "finds the new session");
        break;
      }
      continue;
    }

    auto& source = *std::get<std::unique_ptr<FocusSource>>(chosen);
    toldWhy.clear();
    displayLost = false;
    source.setSightListener([&](bool seeing, const std::string& lost) {
      if (seeing) {
        status.sight(true);
      } else {
        blind(lost);
      }
    });
    source.setWorkspaceListener([&](const std::optional<FocusSource::Workspace>& workspace) {
      if (workspace) {
        service.workspaceChanged(workspace->number, workspace->name);
      } else {
        service.workspaceChanged(0, {});
      }
    });
    const auto reason = source.run(stopFd, [&](const xdg::WindowIdentity& window, bool initial) {
      const RunningApp app = resolver.resolve(window);
      if (initial) {
        service.captureFrontmostApp(app);
      } else {
        service.appDidActivate(app);
      }
      // Only now: Corvane believes the records once the lock file says "watching".
      status.reported(service.writing());
    });
    if (reason == FocusSource::StopReason::Requested) break;
    if (reason == FocusSource::StopReason::SessionEnded) {
      blind("lost the connection to the session's bus");
      exitStatus = fail("lost the connection to the session's bus");
      break;
    }
    // The compositor or the X server went away: it may be restarting.
    blind("lost the connection to the session's display");
    say("lost the connection to the session's display; waiting for it to come back");
    displayLost = true;
  }
  ::close(stopFd);
  return exitStatus;
}
