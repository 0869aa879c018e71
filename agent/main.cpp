// corvane-agent: records the frontmost application and the one before it for Corvane.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "AgentLock.h"
#include "AppTrackingService.h"
#include "ApplicationResolver.h"
#include "FocusSources.h"
#include "platform/RuntimeDirectory.h"
#include "storage/Storage.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "corvane-agent: %s\n", message.c_str());
  return 1;
}

std::filesystem::path installedKWinScript() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (executable.parent_path() / CORVANE_KWIN_SCRIPT_RELATIVE_PATH).lexically_normal();
}

/// Waits for the stop request alone.
void idleUntil(int stopFd) {
  pollfd fd{stopFd, POLLIN, 0};
  while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main() {
  using namespace corvane;

  // Blocked from the start so a stop request during set-up waits in the signal descriptor.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  auto directory = runtimeDirectory();
  if (auto* error = std::get_if<std::string>(&directory)) return fail(*error);
  auto lock = AgentLock::acquire(std::get<std::filesystem::path>(directory));
  if (std::holds_alternative<AgentLock::HeldByAnother>(lock)) return 0;
  if (auto* error = std::get_if<std::string>(&lock)) return fail(*error);

  auto chosen = chooseFocusSource(sessionKindFromEnvironment(), installedKWinScript());
  if (auto* error = std::get_if<std::string>(&chosen)) return fail(*error);

  // Created last: its presence tells a watcher that the agent is set up and listening.
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return fail("cannot watch for stop signals");

  if (auto* none = std::get_if<NoFocusSource>(&chosen)) {
    // Writing nothing beats writing a wrong application; and an agent that exited would be
    // started again by Corvane on every link, since its lock would be free.
    std::fprintf(stderr, "corvane-agent: %s\n", none->message.c_str());
    idleUntil(stopFd);
    ::close(stopFd);
    return 0;
  }
  auto& source = *std::get<std::unique_ptr<FocusSource>>(chosen);

  ApplicationResolver resolver;
  // The agent keeps no log: a failure to save a record goes to the session's error output.
  Storage::setErrorReporter([](const std::string& message) {
    std::fprintf(stderr, "corvane-agent: %s\n", message.c_str());
  });
  AppTrackingService service(Storage::shared());

  const auto reason = source.run(stopFd, [&](const xdg::WindowIdentity& window, bool initial) {
    const RunningApp app = resolver.resolve(window);
    if (initial) {
      service.captureFrontmostApp(app);
    } else {
      service.appDidActivate(app);
    }
  });
  ::close(stopFd);
  if (reason == FocusSource::StopReason::SessionEnded) {
    return fail("lost the connection to the session's display or bus");
  }
  return 0;
}
