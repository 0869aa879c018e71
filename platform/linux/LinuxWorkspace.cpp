#include "platform/linux/LinuxWorkspace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kBrowserTypes = {"x-scheme-handler/http",
                                                           "x-scheme-handler/https", "text/html"};
constexpr std::string_view kDefaultGroup = "Default Applications";
constexpr std::string_view kAddedGroup = "Added Associations";
constexpr std::string_view kAgentId = "org.corvane.agent";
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
         "NoDisplay=true\n";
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

AgentState agentState(std::string* why) {
  const RuntimeDirectory dir = runtimeDirectory();
  if (const auto* error = std::get_if<std::string>(&dir)) {
    *why = *error;
    return AgentState::unknown;
  }
  const fs::path lock = std::get<fs::path>(dir) / "agent.lock";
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

}  // namespace

void setTerminateHandler(std::function<void()> handler) {
  std::lock_guard lock(terminateMutex());
  terminateHandler() = std::move(handler);
}

LinuxWorkspace::LinuxWorkspace(std::optional<fs::path> agentProgram)
    : agentProgram_(agentProgram ? std::move(*agentProgram) : defaultAgentProgram()) {}

std::optional<fs::path> LinuxWorkspace::applicationURL(std::string_view desktopId) const {
  return xdg::findDesktopEntry(desktopId);
}

std::optional<std::string> LinuxWorkspace::unusableReason(std::string_view desktopId) const {
  return xdg::unusableEntryReason(desktopId);
}

std::optional<BrowserProfiles> LinuxWorkspace::browserProfiles(std::string_view desktopId) const {
  return xdg::browserProfiles(desktopId);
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

std::optional<std::string> LinuxWorkspace::registerLoginItem() {
  const fs::path file = xdg::configHome() / "autostart" / (std::string(kAgentId) + ".desktop");
  const std::string content = autostartEntry(agentProgram_);
  const auto existing = readWholeFile(file);
  if (existing && switchedOff(*existing)) {
    // The user turned the agent off (a desktop's startup settings write these keys): neither
    // the entry nor the agent comes back behind their back.
    Log::shared().log("Background service switched off in " + file.string() + "; left off",
                      Log::Level::debug);
    return std::nullopt;
  }
  if (existing != content) {
    if (auto error = xdg::writeFileAtomically(file, content)) return error;
  }
  std::string why;
  switch (agentState(&why)) {
    case AgentState::running:
      return std::nullopt;
    case AgentState::unknown:
      return "cannot tell whether the agent runs: " + why;
    case AgentState::stopped:
      break;
  }
  auto launched = xdg::launchDetached({agentProgram_.string()});
  if (const auto* error = std::get_if<xdg::LaunchError>(&launched)) return error->message;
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
