// corvane-agent: records the frontmost application and the one before it for Corvane.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "AgentLock.h"
#include "AppTrackingService.h"
#include "ApplicationResolver.h"
#include "X11ActiveWindow.h"
#include "platform/RuntimeDirectory.h"
#include "storage/Storage.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "corvane-agent: %s\n", message.c_str());
  return 1;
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

  auto connected = X11ActiveWindow::connect();
  if (auto* error = std::get_if<std::string>(&connected)) return fail(*error);
  auto& x11 = *std::get<std::unique_ptr<X11ActiveWindow>>(connected);

  ApplicationResolver resolver;
  auto appOf = [&](X11ActiveWindow::Window window) -> std::optional<RunningApp> {
    auto identity = x11.identify(window);
    if (!identity) return std::nullopt;  // gone while we asked
    return resolver.resolve(*identity);
  };

  // The agent keeps no log: a failure to save a record goes to the session's error output.
  Storage::setErrorReporter([](const std::string& message) {
    std::fprintf(stderr, "corvane-agent: %s\n", message.c_str());
  });
  AppTrackingService service(Storage::shared());
  const auto frontmost = x11.activeWindow();
  if (frontmost) service.captureFrontmostApp(appOf(*frontmost));

  // Created last: its presence tells a watcher that the agent is set up and listening.
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return fail("cannot watch for stop signals");

  const auto reason = x11.watch(frontmost, stopFd, [&](X11ActiveWindow::Window window) {
    service.appDidActivate(appOf(window));
  });
  ::close(stopFd);
  if (reason == X11ActiveWindow::StopReason::ConnectionLost) {
    return fail("lost the connection to the X display");
  }
  return 0;
}
