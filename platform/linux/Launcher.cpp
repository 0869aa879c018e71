#include "platform/linux/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace corvane::xdg {

namespace {

bool isExecutableFile(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(file.c_str(), X_OK) == 0;
}

std::string errorText(int error) {
  return std::strerror(error);
}

// Owns the spawn attributes and file actions so every exit path releases them.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Children are reaped only in a process that stays; see reapChildrenInBackground.
struct Reaping {
  std::mutex mutex;
  bool started = false;
  std::vector<pid_t> pending;
} reaping;

// A waiting thread per child: the child is reaped while we run and simply reparented to init
// when we exit first. Detached, so exiting never waits for the browser.
void reapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::optional<std::filesystem::path> findProgram(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path file(program);
    if (isExecutableFile(file)) return file;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH element means the current directory; that is never wanted for a browser.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path file = std::filesystem::path(dir) / std::string(program);
      if (isExecutableFile(file)) return file;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::variant<pid_t, LaunchError> launchDetached(
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& workingDirectory) {
  if (argv.empty()) return LaunchError{"nothing to start"};
  const auto program = findProgram(argv.front());
  if (!program) return LaunchError{"no executable program " + argv.front()};

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (workingDirectory && !workingDirectory->empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, workingDirectory->c_str());
  }

  pid_t pid = -1;
  // glibc's posix_spawn reports exec failures of the child as its own result.
  const int result =
      posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (result != 0)
    return LaunchError{"cannot start " + program->string() + ": " + errorText(result)};

  {
    const std::lock_guard lock(reaping.mutex);
    if (reaping.started) {
      reapInBackground(pid);
    } else {
      reaping.pending.push_back(pid);
    }
  }
  return pid;
}

void reapChildrenInBackground() {
  const std::lock_guard lock(reaping.mutex);
  reaping.started = true;
  for (const pid_t pid : reaping.pending) reapInBackground(pid);
  reaping.pending.clear();
}

}  // namespace corvane::xdg
