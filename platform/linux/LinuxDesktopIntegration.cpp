#include "platform/linux/LinuxDesktopIntegration.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "Log.h"
#include "Paths.h"
#include "platform/RuntimeDirectory.h"
#include "platform/UserNotice.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"
#include "platform/linux/GioServices.h"
#include "platform/linux/KeyFile.h"
#include "platform/linux/XdgPaths.h"
#include "storage/AgentPresence.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kBrowserTypes = {"x-scheme-handler/http",
                                                           "x-scheme-handler/https", "text/html"};
constexpr std::string_view kDefaultGroup = "Default Applications";
constexpr std::string_view kAddedGroup = "Added Associations";
constexpr std::string_view kAgentId = "org.corvane.agent";
constexpr std::string_view kAgentUnit = "corvane-agent.service";

bool isValidDesktopId(std::string_view id) {
  return !id.empty() && id.find_first_of("/\n\r;=[]") == std::string_view::npos;
}

// "a.desktop;b.desktop;" with `first` moved to the front.
std::string prependToList(std::optional<std::string> list, const std::string& first) {
  std::string out = first + ";";
  const std::string items = list.value_or("");
  std::string_view rest = items;
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    const std::string_view item = rest.substr(0, semicolon);
    if (!item.empty() && item != first) {
      out += item;
      out += ';';
    }
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  }
  return out;
}

std::vector<std::string> currentDesktops() {
  std::vector<std::string> desktops;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string desktop(rest.substr(0, colon));
    std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (!desktop.empty() && desktop.find('/') == std::string::npos) {
      desktops.push_back(std::move(desktop));
    }
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return desktops;
}

std::optional<std::string> rewrite(const fs::path& file,
                                   const std::function<bool(xdg::KeyFileText&)>& edit,
                                   bool onlyIfExists) {
  std::error_code error;
  const auto text = readWholeFile(file, &error);
  if (!text) {
    // Only a missing file starts empty: one that exists but cannot be read (owned by root
    // after a sudo, say) must not be replaced by a file that holds our keys alone.
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return "cannot read " + file.string();
    }
    if (onlyIfExists) return std::nullopt;
  }
  xdg::KeyFileText keys(text.value_or(""));
  if (!edit(keys)) return std::nullopt;
  const std::string updated = keys.text();
  if (text && *text == updated) return std::nullopt;
  return xdg::writeFileAtomically(file, updated);
}

fs::path defaultAgentProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "corvane-agent";
  return self.parent_path() / "corvane-agent";
}

std::string autostartEntry(const fs::path& agent) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvane Agent\n"
         "Exec=" +
         xdg::escapeStringValue(xdg::ExecLine::quote(agent.string())) +
         "\n"
         "NoDisplay=true\n"
         // systemd's autostart generator would make a second unit of this entry; sessions that
         // run it start corvane-agent.service, bound to graphical-session.target, instead.
         "X-systemd-skip=true\n";
}

// Whether an autostart entry says not to start its program: Hidden=true (the XDG autostart
// way to remove an entry) or GNOME's X-GNOME-Autostart-enabled=false.
bool switchedOff(std::string_view entry) {
  const xdg::KeyFileText keys(entry);
  return keys.get("Desktop Entry", "Hidden") == "true" ||
         keys.get("Desktop Entry", "X-GNOME-Autostart-enabled") == "false";
}

// The agent holds an exclusive lock on this file for as long as it runs.
enum class AgentState { running, stopped, unknown };

AgentState agentState(const fs::path& lock, std::string* why) {
  if (readAgentPresence(lock).running) return AgentState::running;
  // An agent of an earlier version holds a flock alone. Taking one to test for it is safe
  // here: no agent of this version runs, and if one is starting it finds the lock free again
  // in a moment, or this process starts one.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = "cannot open " + lock.string() + ": " + std::strerror(errno);
    return AgentState::unknown;
  }
  AgentState state = AgentState::stopped;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? AgentState::running : AgentState::unknown;
    if (state == AgentState::unknown) *why = std::string("cannot lock: ") + std::strerror(errno);
  }
  ::close(fd);  // also releases the lock taken just now
  return state;
}

/// Where the agent's user unit is installed beside it (<prefix>/lib/systemd/user).
fs::path agentUnitBeside(const fs::path& agent) {
  return (agent.parent_path() / ".." / "lib" / "systemd" / "user" / kAgentUnit).lexically_normal();
}

/// Whether the user masked the unit (`systemctl --user mask`: a link to /dev/null, or an empty
/// file, in a directory read before the installed one).
bool unitMasked(const fs::path& userUnits) {
  for (const fs::path& directory : {userUnits, fs::path("/etc/systemd/user")}) {
    const fs::path file = directory / kAgentUnit;
    std::error_code error;
    const auto target = fs::read_symlink(file, error);
    if (!error && target == "/dev/null") return true;
    if (fs::is_regular_file(file, error) && fs::file_size(file, error) == 0 && !error) return true;
  }
  return false;
}

/// Wants the agent's unit from graphical-session.target, as `systemctl --user enable` would,
/// unless the user masked it; sessions that never start that target ignore the link.
std::optional<std::string> enableAgentUnit(const fs::path& agent) {
  const fs::path unit = agentUnitBeside(agent);
  const fs::path userUnits = xdg::configHome() / "systemd" / "user";
  const fs::path wants = userUnits / "graphical-session.target.wants";
  const fs::path link = wants / kAgentUnit;
  std::error_code error;
  // Every launch asks: enabled already costs one system call.
  if (fs::read_symlink(link, error) == unit) return std::nullopt;
  if (!fs::is_regular_file(unit, error)) return std::nullopt;  // a build without the unit
  if (unitMasked(userUnits)) {
    Log::shared().log("The agent's unit is masked; left so", Log::Level::debug);
    return std::nullopt;
  }
  if (fs::symlink_status(link, error).type() != fs::file_type::not_found) {
    // Another unit file of that name (an earlier prefix, the user's own): theirs to keep.
    if (fs::exists(link, error)) return std::nullopt;
    fs::remove(link, error);  // a dangling link of an uninstalled prefix
  }
  fs::create_directories(wants, error);
  if (error) return "cannot create " + wants.string() + ": " + error.message();
  fs::create_symlink(unit, link, error);
  if (error) return "cannot enable " + std::string(kAgentUnit) + ": " + error.message();
  return std::nullopt;
}

/// Removes the link that `enableAgentUnit` made, if it is there.
void disableAgentUnit(const fs::path& agent) {
  const fs::path link =
      xdg::configHome() / "systemd" / "user" / "graphical-session.target.wants" / kAgentUnit;
  std::error_code error;
  if (fs::read_symlink(link, error) == agentUnitBeside(agent)) fs::remove(link, error);
}

/// Starts the agent in a session of its own, detached twice so it is nobody's child, with
/// standard input, output and error on /dev/null: it holds no terminal and no pipe of whoever
/// ran `corvane URL` (`corvane URL | cat` ends when corvane does), and says what it has to
/// say in Corvane's log (--log). The startup token of the link is not its to spend.
std::optional<std::string> startAgent(const fs::path& agent) {
  if (::access(agent.c_str(), X_OK) != 0) {
    return "cannot start " + agent.string() + ": " + std::strerror(errno);
  }
  const std::string program = agent.string();
  const char* const argv[] = {program.c_str(), "--log", nullptr};
  std::vector<const char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("DESKTOP_STARTUP_ID=") ||
        variable.starts_with("XDG_ACTIVATION_TOKEN=")) {
      continue;
    }
    environment.push_back(*entry);
  }
  environment.push_back(nullptr);

  // Only async-signal-safe calls between fork and exec.
  const pid_t child = ::fork();
  if (child < 0) return std::string("cannot start the agent: ") + std::strerror(errno);
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(environment.data()));
    ::_exit(127);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

/// Waits until the agent just started says what it sees (or that it cannot see), or ends, for
/// `limit` at most; watches the lock file with inotify. Returns how long it waited.
std::chrono::milliseconds awaitAgentReport(const fs::path& lock, int inotify,
                                           std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  for (;;) {
    const AgentPresence presence = readAgentPresence(lock);
    if (presence.running && presence.status && *presence.status != AgentStatus::starting) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || inotify < 0) break;
    pollfd fd{inotify, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) {
      if (errno == EINTR) continue;
      break;
    }
    alignas(inotify_event) char buffer[1024];
    bool closed = false;
    ssize_t size;
    while ((size = ::read(inotify, buffer, sizeof buffer)) > 0) {
      for (ssize_t offset = 0; offset < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        closed = closed || (event->mask & IN_CLOSE_WRITE) != 0;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // An agent that ends (another holds the lock, or it failed) closes the file.
    if (closed && !readAgentPresence(lock).running) break;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

LinuxDesktopIntegration::LinuxDesktopIntegration(std::optional<fs::path> agentProgram,
                                                 std::chrono::milliseconds agentReportWait)
    : agentProgram_(agentProgram ? std::move(*agentProgram) : defaultAgentProgram()),
      agentReportWait_(agentReportWait) {}

std::optional<std::string> LinuxDesktopIntegration::applicationIcon(
    std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry) return std::nullopt;
  auto icon = entry->value("Icon");
  if (icon && icon->empty()) return std::nullopt;
  return icon;
}

std::optional<std::string> LinuxDesktopIntegration::defaultHandler(std::string_view scheme) const {
  return xdg::gio::defaultHandlerForScheme(scheme);
}

std::optional<std::string> LinuxDesktopIntegration::setDefaultBrowser(std::string_view desktopId) {
  if (!isValidDesktopId(desktopId)) return "not a desktop file id: " + std::string(desktopId);
  const std::string file = std::string(desktopId) + ".desktop";
  const fs::path config = xdg::configHome();

  auto error = rewrite(
      config / "mimeapps.list",
      [&file](xdg::KeyFileText& keys) {
        for (const std::string_view type : kBrowserTypes) {
          keys.set(kDefaultGroup, type, file);
          keys.set(kAddedGroup, type, prependToList(keys.get(kAddedGroup, type), file));
        }
        return true;
      },
      false);
  if (error) return error;

  // A desktop-specific list is read before mimeapps.list and would keep the old default.
  const auto desktops = currentDesktops();
  for (const std::string& desktop : desktops) {
    error = rewrite(
        config / (desktop + "-mimeapps.list"),
        [](xdg::KeyFileText& keys) {
          bool changed = false;
          for (const std::string_view type : kBrowserTypes) {
            changed = keys.remove(kDefaultGroup, type) || changed;
          }
          return changed;
        },
        true);
    if (error) return error;
  }
  if (std::find(desktops.begin(), desktops.end(), "kde") != desktops.end()) {
    error = rewrite(
        config / "kdeglobals",
        [&file](xdg::KeyFileText& keys) {
          keys.set("General", "BrowserApplication", file);
          return true;
        },
        false);
  }
  return error;
}

std::optional<std::string> LinuxDesktopIntegration::registerAutostart() {
  const fs::path file = xdg::configHome() / "autostart" / (std::string(kAgentId) + ".desktop");
  const std::string content = autostartEntry(agentProgram_);
  const auto existing = readWholeFile(file);
  if (existing && switchedOff(*existing)) {
    // The user turned the agent off (a desktop's startup settings write these keys): neither
    // the entry nor the agent comes back behind their back.
    Log::shared().log("Background service switched off in " + file.string() + "; left off",
                      Log::Level::debug);
    // Nor through the unit that an earlier start enabled.
    disableAgentUnit(agentProgram_);
    return std::nullopt;
  }
  if (existing != content) {
    if (auto error = xdg::writeFileAtomically(file, content)) return error;
  }
  if (auto error = enableAgentUnit(agentProgram_)) {
    Log::shared().log("Cannot enable the agent's unit: " + *error, Log::Level::error);
  }
  const RuntimeDirectory dir = runtimeDirectory();
  if (const auto* error = std::get_if<std::string>(&dir)) {
    return "cannot tell whether the agent runs: " + *error;
  }
  const fs::path lock = std::get<fs::path>(dir) / "agent.lock";
  std::string why;
  switch (agentState(lock, &why)) {
    case AgentState::running:
      return std::nullopt;
    case AgentState::unknown:
      return "cannot tell whether the agent runs: " + why;
    case AgentState::stopped:
      break;
  }
  // Watched before the start, so that no report is missed.
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify >= 0) ::inotify_add_watch(inotify, lock.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  if (auto error = startAgent(agentProgram_)) {
    if (inotify >= 0) ::close(inotify);
    return error;
  }
  // The link about to be routed needs the application in front, which an agent learns at once.
  const auto waited = awaitAgentReport(lock, inotify, agentReportWait_);
  if (inotify >= 0) ::close(inotify);
  Log::shared().log(
      "Started the agent; its first report came after " + std::to_string(waited.count()) + " ms",
      Log::Level::debug);
  return std::nullopt;
}

void LinuxDesktopIntegration::notify(const std::string& summary, const std::string& message) {
  inform(summary, message);
}

}  // namespace corvane
