#include "platform/linux/LinuxWorkspace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <variant>

#include "Log.h"
#include "Paths.h"
#include "platform/RuntimeDirectory.h"
#include "platform/linux/BrowserProfiles.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"
#include "platform/linux/GioServices.h"
#include "platform/linux/KeyFile.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/SessionKind.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XdgPaths.h"
#include "routing/FileOpener.h"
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
// A local X server answers in a few milliseconds; one that has not answered by then is hung.
constexpr std::chrono::milliseconds kWindowPatience{1000};

std::mutex& terminateMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& terminateHandler() {
  static std::function<void()> handler;
  return handler;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file: URI, for %f/%F; none for any other link.
std::optional<std::string> localPathOfFileUri(std::string_view uri) {
  constexpr std::string_view kLocalhost = "file://localhost/";
  constexpr std::string_view kFile = "file:///";
  std::string_view encoded;
  if (uri.starts_with(kFile)) {
    encoded = uri.substr(kFile.size() - 1);
  } else if (uri.starts_with(kLocalhost)) {
    encoded = uri.substr(kLocalhost.size() - 1);
  } else {
    return std::nullopt;
  }
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
        hexValue(encoded[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      if (byte == '\0') return std::nullopt;
      path += byte;
      i += 2;
    } else {
      path += encoded[i];
    }
  }
  return path;
}

// Starts the entry's Exec line with the targets; the error text when nothing could start.
std::optional<std::string> launchEntry(const fs::path& entryFile,
                                       const std::vector<xdg::ExecTarget>& targets,
                                       const std::vector<std::string>& arguments) {
  const auto entry = xdg::DesktopEntry::load(entryFile, entryFile.stem().string());
  if (!entry) return "cannot read the desktop entry " + entryFile.string();
  const auto exec = entry->value("Exec");
  if (!exec) return entryFile.string() + " has no Exec key";
  auto parsed = xdg::ExecLine::parse(*exec);
  if (const auto* error = std::get_if<xdg::ExecError>(&parsed)) {
    return "invalid Exec in " + entryFile.string() + ": " + error->message;
  }
  const auto& line = std::get<xdg::ExecLine>(parsed);
  xdg::ExecContext context{targets, arguments, entry->value("Icon"), entry->name(),
                           entryFile.string()};
  std::optional<fs::path> workingDirectory;
  if (auto path = entry->value("Path"); path && !path->empty()) workingDirectory = *path;
  std::optional<std::string> firstError;
  for (const auto& argv : line.expand(context)) {
    auto launched = xdg::launchDetached(argv, workingDirectory);
    if (const auto* error = std::get_if<xdg::LaunchError>(&launched); error && !firstError) {
      firstError = error->message;
    }
  }
  return firstError;
}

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

void setTerminateHandler(std::function<void()> handler) {
  std::lock_guard lock(terminateMutex());
  terminateHandler() = std::move(handler);
}

LinuxWorkspace::LinuxWorkspace(std::optional<fs::path> agentProgram,
                               std::chrono::milliseconds agentReportWait)
    : agentProgram_(agentProgram ? std::move(*agentProgram) : defaultAgentProgram()),
      agentReportWait_(agentReportWait) {}

std::optional<fs::path> LinuxWorkspace::entryPath(std::string_view desktopId) const {
  return xdg::findDesktopEntry(desktopId);
}

std::optional<std::string> LinuxWorkspace::unusableReason(std::string_view desktopId) const {
  return xdg::unusableEntryReason(desktopId);
}

std::optional<BrowserProfiles> LinuxWorkspace::browserProfiles(std::string_view desktopId) const {
  return xdg::browserProfiles(desktopId);
}

std::optional<BrowserFamily> LinuxWorkspace::browserFamily(std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry) return std::nullopt;
  const auto home = xdg::profileHome(*entry);
  if (!home) return std::nullopt;
  return home->family;
}

std::optional<std::string> LinuxWorkspace::applicationIcon(std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry) return std::nullopt;
  auto icon = entry->value("Icon");
  if (icon && icon->empty()) return std::nullopt;
  return icon;
}

std::optional<std::string> LinuxWorkspace::applicationName(std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry || entry->name().empty()) return std::nullopt;
  return entry->name();
}

std::vector<InstalledApplication> LinuxWorkspace::installedApplications() const {
  std::vector<InstalledApplication> applications;
  for (const xdg::DesktopEntry& entry : xdg::allDesktopEntries()) {
    applications.push_back({entry.id, entry.name()});
  }
  return applications;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() const {
  std::call_once(matcherOnce_, [this] {
    matcher_ = std::make_unique<xdg::AppMatcher>(xdg::AppMatcher::fromSystem());
  });
  std::vector<pid_t> pids;
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || ptr != name.data() + name.size() || pid == self) continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    pids.push_back(pid);
  }
  // Oldest processes first, so the order is stable between calls.
  std::sort(pids.begin(), pids.end());
  std::vector<RunningApplication> apps;
  std::set<std::string, std::less<>> seen;
  // Every entry a process or window may belong to counts: two entries can start the same
  // program, or declare the same window class, and each of them is running.
  auto add = [&apps, &seen](std::vector<xdg::MatchedApp> matches) {
    for (auto& match : matches) {
      if (!seen.insert(match.desktopId).second) continue;
      apps.push_back({std::move(match.desktopId), std::move(match.name), std::move(match.icon)});
    }
  };
  for (const pid_t pid : pids) add(matcher_->matchAllProcess(pid));
  // A browser started through a wrapper script runs under another program's name, but its
  // windows still name its entry. On Wayland the X display shows XWayland's windows alone.
  if (sessionKindFromEnvironment().x11) {
    auto windows = xdg::topLevelWindows(kWindowPatience);
    if (const auto* problem = std::get_if<std::string>(&windows)) {
      Log::shared().log("No windows seen for running browsers: " + *problem, Log::Level::debug);
    } else {
      for (const auto& window : std::get<std::vector<xdg::WindowIdentity>>(windows)) {
        add(matcher_->matchAll(window));
      }
    }
  }
  return apps;
}

LaunchResult LinuxWorkspace::openLinks(const fs::path& entry, const std::vector<std::string>& links,
                                       const std::vector<std::string>& arguments, LaunchMode mode) {
  std::vector<xdg::ExecTarget> targets;
  targets.reserve(links.size());
  for (const std::string& link : links) {
    // %f wants a local path; a link that is no file is still passed as it is.
    targets.push_back({link, localPathOfFileUri(link).value_or(link)});
  }
  auto prepared = xdg::entryCommands(entry, targets, arguments);
  if (auto* error = std::get_if<xdg::LaunchError>(&prepared)) return {{}, error->message};
  auto& [commands, workingDirectory] = std::get<xdg::EntryCommands>(prepared);
  LaunchResult result{commands, std::nullopt};
  for (const auto& argv : commands) {
    if (mode == LaunchMode::dryRun) {
      if (!argv.empty() && !xdg::findProgram(argv.front()) && !result.error) {
        result.error = "no executable program " + argv.front();
      }
      continue;
    }
    auto launched = xdg::launchDetached(argv, workingDirectory);
    if (const auto* error = std::get_if<xdg::LaunchError>(&launched); error && !result.error) {
      result.error = error->message;
    }
  }
  return result;
}

std::optional<std::string> LinuxWorkspace::openFile(const fs::path& file, const fs::path& entry) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  if (error) absolute = file;
  return launchEntry(entry, {{fileURI(absolute), absolute.string()}}, {});
}

std::optional<std::string> LinuxWorkspace::openWithDefaultApplication(const std::string& uri) {
  return xdg::gio::launchDefaultForUri(uri);
}

std::optional<std::string> LinuxWorkspace::defaultHandler(std::string_view scheme) const {
  return xdg::gio::defaultHandlerForScheme(scheme);
}

std::optional<std::string> LinuxWorkspace::setDefaultBrowser(std::string_view desktopId) {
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

std::optional<std::string> LinuxWorkspace::registerAutostart() {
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

void LinuxWorkspace::terminate() {
  std::function<void()> handler;
  {
    std::lock_guard lock(terminateMutex());
    handler = terminateHandler();
  }
  if (handler) {
    handler();
    return;
  }
  Log::shared().flush();
  std::exit(0);
}

}  // namespace corvane
