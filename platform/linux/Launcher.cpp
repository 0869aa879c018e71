/*
 * Resolves a program, prepares its environment and spawns it in its own session. launchDetached
 * finds the executable with findProgram, spends whatever startup token waits in processTokens, and
 * passes the child's pid to the reaping state. entryCommands starts nothing: it turns a desktop
 * entry into the argument vectors and directory that launchDetached takes. The token slot and the
 * list of unreaped children are process-wide, each behind a mutex of its own.
 */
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
#include <utility>

#include "platform/linux/DesktopEntry.h"

extern char** environ;

namespace corvane::xdg {

namespace {

// A directory that may be searched passes access(X_OK) too, hence the regular-file test. stat
// follows symlinks, so a link to a program counts.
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
  // Both objects may own memory that the destructor frees; a copy would free it twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Children are reaped only in a process that stays; see reapChildrenInBackground.
struct Reaping {
  std::mutex mutex;
  // Goes from false to true once and never back; while it is false, new pids collect in `pending`.
  bool started = false;
  std::vector<pid_t> pending;
} reaping;

// A waiting thread per child: the child is reaped while we run and simply reparented to init
// when we exit first. Detached, so exiting never waits for the browser.
void reapInBackground(pid_t pid) {
  std::thread([pid] {
    // A signal can interrupt the wait before the child ends; any other error ends the thread.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

constexpr std::string_view kActivationToken = "XDG_ACTIVATION_TOKEN";
constexpr std::string_view kStartupId = "DESKTOP_STARTUP_ID";
// Tokens are short (an id with a timestamp, or a UUID); anything longer is not one.
constexpr std::size_t kMaxTokenSize = 4096;

// The value of `entry` when it sets `variable`.
std::optional<std::string_view> valueOf(std::string_view entry, std::string_view variable) {
  // The size test comes first so that the index of '=' stays inside the entry.
  // "XDG_ACTIVATION_TOKENS=x" fails, as 'S' stands where '=' must be; "DESKTOP_STARTUP_ID=" gives
  // an empty value, not none.
  if (entry.size() <= variable.size() || entry[variable.size()] != '=' ||
      entry.substr(0, variable.size()) != variable) {
    return std::nullopt;
  }
  return entry.substr(variable.size() + 1);
}

bool isTokenVariable(std::string_view entry) {
  // Tests that a value is there, not that it is non-empty: a variable set to nothing is still
  // stripped from a child's environment.
  return valueOf(entry, kActivationToken) || valueOf(entry, kStartupId);
}

bool hasTokenVariable(const char* const* environment) {
  for (auto entry = environment; entry && *entry; ++entry) {
    if (isTokenVariable(*entry)) return true;
  }
  return false;
}

// Holds one of three states: nothing waiting, a token in `token_`, or `inherited_` for the one in
// environ. The two members are never set together, since each setter clears the other, and both
// ways of spending leave nothing waiting.
class ProcessStartupTokens final : public StartupTokens {
 public:
  std::optional<StartupToken> take() override {
    const std::lock_guard lock(mutex_);
    return takeLocked();
  }

  void handOn(std::optional<StartupToken> token) override {
    const std::lock_guard lock(mutex_);
    inherited_ = false;
    token_ = std::move(token);
  }

  void handOnInherited() override {
    const std::lock_guard lock(mutex_);
    inherited_ = true;
    token_.reset();
  }

  // For a launch: whether this process's environment can be passed as it is, else the token
  // to put into a copy of it.
  std::pair<bool, std::optional<StartupToken>> spendForLaunch() {
    const std::lock_guard lock(mutex_);
    if (inherited_) {
      // Cleared before returning, so only one launch passes the environment through: after
      // handOnInherited the first call gives {true, none}, the second {false, none}, which makes
      // launchDetached strip the variables.
      inherited_ = false;
      return {true, std::nullopt};
    }
    return {false, takeLocked()};
  }

 private:
  std::optional<StartupToken> takeLocked() {
    std::optional<StartupToken> token = std::move(token_);
    // A moved-from optional still holds a value; without the reset the next launch would get an
    // emptied token.
    token_.reset();
    if (inherited_) token = startupTokenIn(environ);
    inherited_ = false;
    return token;
  }

  std::mutex mutex_;
  bool inherited_ = false;
  std::optional<StartupToken> token_;
};

ProcessStartupTokens processTokens;

}  // namespace

std::string_view StartupToken::variable() const {
  return kind == Kind::wayland ? kActivationToken : kStartupId;
}

std::optional<StartupToken> startupTokenFrom(std::string_view variable, std::string_view value) {
  if (value.empty() || value.size() > kMaxTokenSize) return std::nullopt;
  // Unsigned, so that bytes from 0x80 up do not compare as negative and fall under the limit;
  // spaces, control characters and DEL are refused.
  for (const unsigned char c : value) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (variable == kActivationToken)
    return StartupToken{StartupToken::Kind::wayland, std::string(value)};
  if (variable == kStartupId) return StartupToken{StartupToken::Kind::x11, std::string(value)};
  return std::nullopt;
}

std::optional<StartupToken> startupTokenIn(const char* const* environment) {
  // Kept back until the end, because a Wayland token may follow it. A Wayland value that
  // startupTokenFrom refuses does not end the search, so a valid X11 id is still found.
  std::optional<StartupToken> x11;
  for (auto entry = environment; entry && *entry; ++entry) {
    if (auto value = valueOf(*entry, kActivationToken)) {
      if (auto token = startupTokenFrom(kActivationToken, *value)) return token;
    } else if (auto id = valueOf(*entry, kStartupId); id && !x11) {
      x11 = startupTokenFrom(kStartupId, *id);
    }
  }
  return x11;
}

std::vector<std::string> launchEnvironment(const char* const* environment,
                                           const std::optional<StartupToken>& token) {
  std::vector<std::string> result;
  for (auto entry = environment; entry && *entry; ++entry) {
    if (!isTokenVariable(*entry)) result.emplace_back(*entry);
  }
  if (token) result.push_back(std::string(token->variable()) + "=" + token->value);
  return result;
}

StartupTokens& startupTokens() {
  return processTokens;
}

std::optional<std::filesystem::path> findProgram(std::string_view program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path file(program);
    if (isExecutableFile(file)) return file;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH set to nothing finds no program.
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    // Without a further colon the count is npos and takes the whole rest. "/usr/bin::/bin" yields
    // "/usr/bin", "" and "/bin"; the middle one is skipped, as are relative directories.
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
  // The pointers refer into `argv`, which has to stay unchanged until posix_spawn returns. The
  // cast only satisfies its signature; it does not write to the strings.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  sigset_t signals;
  // One set serves twice, since each setter copies it: empty as the mask, so nothing stays
  // blocked, then full as the list of signals put back to their default action.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // File actions run in the child in the order they are added; this process keeps its own
  // descriptors and directory.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (workingDirectory && !workingDirectory->empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, workingDirectory->c_str());
  }

  // The environment passes as it is unless a token has to be put in or taken out: a link a rule
  // decides hands on the token Corvane was started with without copying anything.
  char** environment = environ;
  // `entryPointers` points into these strings, so both vectors live outside the `if` and `entries`
  // must not change once the pointers are taken.
  std::vector<std::string> entries;
  std::vector<char*> entryPointers;
  // Spent before the spawn, so a failed start uses the token up as well; a program that was not
  // found returned earlier and left it waiting.
  if (auto [passThrough, token] = processTokens.spendForLaunch();
      !passThrough && (token || hasTokenVariable(environ))) {
    entries = launchEnvironment(environ, token);
    entryPointers.reserve(entries.size() + 1);
    for (std::string& entry : entries) entryPointers.push_back(entry.data());
    entryPointers.push_back(nullptr);
    environment = entryPointers.data();
  }

  pid_t pid = -1;
  // glibc's posix_spawn reports exec failures of the child as its own result.
  const int result = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                                 args.data(), environment);
  // posix_spawn returns the error number itself, so the text comes from `result` and not from
  // errno.
  if (result != 0)
    return LaunchError{"cannot start " + program->string() + ": " + errorText(result)};

  {
    // Test and insertion share one lock; otherwise reapChildrenInBackground could empty the list
    // in between and this pid would stay in it.
    const std::lock_guard lock(reaping.mutex);
    if (reaping.started) {
      reapInBackground(pid);
    } else {
      reaping.pending.push_back(pid);
    }
  }
  return pid;
}

std::variant<EntryCommands, LaunchError> entryCommands(const std::filesystem::path& entryFile,
                                                       const std::vector<ExecTarget>& targets,
                                                       const std::vector<std::string>& arguments) {
  // The file name without its extension serves as the id: "a.desktop" loads as "a".
  const auto entry = DesktopEntry::load(entryFile, entryFile.stem().string());
  if (!entry) return LaunchError{"cannot read the desktop entry " + entryFile.string()};
  const auto exec = entry->value("Exec");
  if (!exec) return LaunchError{entryFile.string() + " has no Exec key"};
  auto parsed = ExecLine::parse(*exec);
  if (const auto* error = std::get_if<ExecError>(&parsed)) {
    return LaunchError{"invalid Exec in " + entryFile.string() + ": " + error->message};
  }
  const ExecContext context{targets, arguments, entry->value("Icon"), entry->name(),
                            entryFile.string()};
  EntryCommands result{std::get<ExecLine>(parsed).expand(context), std::nullopt};
  // An empty Path counts as absent, so the child starts in this process's directory.
  if (auto path = entry->value("Path"); path && !path->empty()) result.workingDirectory = *path;
  return result;
}

void reapChildrenInBackground() {
  const std::lock_guard lock(reaping.mutex);
  // Set under the same lock that empties the list, so each child gets one waiting thread. A second
  // call finds the list empty and changes nothing.
  reaping.started = true;
  for (const pid_t pid : reaping.pending) reapInBackground(pid);
  reaping.pending.clear();
}

}  // namespace corvane::xdg
