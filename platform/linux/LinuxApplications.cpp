#include "platform/linux/LinuxApplications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <set>
#include <system_error>
#include <variant>

#include "Log.h"
#include "platform/linux/BrowserProfiles.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/SessionKind.h"
#include "platform/linux/X11Windows.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// A local X server answers in a few milliseconds; one that has not answered by then is hung.
constexpr std::chrono::milliseconds kWindowPatience{1000};

}  // namespace

std::optional<fs::path> LinuxApplications::entryPath(std::string_view desktopId) const {
  return xdg::findDesktopEntry(desktopId);
}

std::optional<std::string> LinuxApplications::unusableReason(std::string_view desktopId) const {
  return xdg::unusableEntryReason(desktopId);
}

std::optional<BrowserProfiles> LinuxApplications::browserProfiles(
    std::string_view desktopId) const {
  return xdg::browserProfiles(desktopId);
}

std::optional<BrowserFamily> LinuxApplications::browserFamily(std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry) return std::nullopt;
  const auto home = xdg::profileHome(*entry);
  if (!home) return std::nullopt;
  return home->family;
}

std::optional<std::string> LinuxApplications::applicationName(std::string_view desktopId) const {
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  if (!entry || entry->name().empty()) return std::nullopt;
  return entry->name();
}

bool LinuxApplications::handlesScheme(std::string_view desktopId, std::string_view scheme) const {
  // The entry routing starts: the same XDG lookup as entryPath.
  const auto file = xdg::findDesktopEntry(desktopId);
  if (!file) return false;
  const auto entry = xdg::DesktopEntry::load(*file, std::string(desktopId));
  return entry && entry->hasMimeType("x-scheme-handler/" + std::string(scheme));
}

std::vector<InstalledApplication> LinuxApplications::installedApplications() const {
  std::vector<InstalledApplication> applications;
  for (const xdg::DesktopEntry& entry : xdg::allDesktopEntries()) {
    applications.push_back({entry.id, entry.name()});
  }
  return applications;
}

std::vector<RunningApplication> LinuxApplications::runningApplications() const {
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

}  // namespace corvane
