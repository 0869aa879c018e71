#include "TerminationSignals.h"

#include "GLib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace corvane {
namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t caught = 0;
std::function<void(int)> onSignal;

void noteSignal(int signal) {
  if (caught != 0) return;
  caught = signal;
  // Wakes the main loop; the byte is the signal, which fits.
  const auto byte = static_cast<unsigned char>(signal);
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void TerminationSignals::install() {
  if (pipeFds[0] >= 0) return;
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a signal must not turn into an error in the middle of a launch.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void TerminationSignals::watch(std::function<void(int signal)> handler) {
  if (pipeFds[0] < 0) return;
  onSignal = std::move(handler);
  glib::functions().unixFdAdd(
      pipeFds[0], G_IO_IN,
      [](int fd, GIOCondition, gpointer) -> gboolean {
        unsigned char byte = 0;
        while (::read(fd, &byte, 1) == 1) {
        }
        if (onSignal) onSignal(static_cast<int>(caught));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace corvane
