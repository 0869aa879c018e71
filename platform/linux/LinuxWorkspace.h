#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"
#include "platform/DesktopIntegration.h"
#include "platform/linux/AppMatcher.h"

namespace corvane {

/// What terminate() runs; main installs the orderly shutdown of its event loop here. Without
/// one, terminate() flushes the log and exits with status 0.
void setTerminateHandler(std::function<void()> handler);

/// The freedesktop workspace: desktop entries by XDG lookup, processes mapped to entries,
/// Exec-line launches without a shell, mimeapps.list defaults and XDG autostart.
class LinuxWorkspace final : public Applications,
                             public ApplicationStarter,
                             public DesktopIntegration {
 public:
  /// `agentProgram`: the agent to register and start; by default corvane-agent beside the
  /// running executable.
  /// `agentReportWait`: how long `registerAutostart` waits for an agent it started to report.
  explicit LinuxWorkspace(std::optional<std::filesystem::path> agentProgram = std::nullopt,
                          std::chrono::milliseconds agentReportWait = kAgentReportWait);

  /// How long a link waits for an agent that Corvane has just started to report the
  /// application in front. Measured from the start to the first report (headless sessions on a
  /// loaded 2-core machine, 5 runs each): X11 15-39 ms, Sway 14-46 ms, KWin 26-90 ms, GNOME
  /// Shell 21-60 ms. The bound leaves room for a slow start; an agent that cannot see focus
  /// says so at once, and one that ends closes its lock file, which ends the wait early.
  static constexpr std::chrono::milliseconds kAgentReportWait{1000};

  std::optional<std::filesystem::path> entryPath(std::string_view desktopId) const override;
  std::optional<std::string> unusableReason(std::string_view desktopId) const override;
  std::optional<std::string> applicationIcon(std::string_view desktopId) const override;
  std::optional<std::string> applicationName(std::string_view desktopId) const override;
  std::vector<InstalledApplication> installedApplications() const override;
  std::optional<BrowserProfiles> browserProfiles(std::string_view desktopId) const override;
  std::optional<BrowserFamily> browserFamily(std::string_view desktopId) const override;
  std::vector<RunningApplication> runningApplications() const override;
  LaunchResult openLinks(const std::filesystem::path& entry, const std::vector<std::string>& links,
                         const std::vector<std::string>& arguments,
                         LaunchMode mode = LaunchMode::start) override;
  std::optional<std::string> openFile(const std::filesystem::path& file,
                                      const std::filesystem::path& entry) override;
  std::optional<std::string> openWithDefaultApplication(const std::string& uri) override;
  std::optional<std::string> defaultHandler(std::string_view scheme) const override;
  std::optional<std::string> setDefaultBrowser(std::string_view desktopId) override;
  std::optional<std::string> registerAutostart() override;
  void terminate() override;

 private:
  std::filesystem::path agentProgram_;
  std::chrono::milliseconds agentReportWait_;
  // Scanning every desktop entry costs a few milliseconds: done once, on first need.
  mutable std::once_flag matcherOnce_;
  mutable std::unique_ptr<xdg::AppMatcher> matcher_;
};

}  // namespace corvane
