#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DesktopIntegration.h"

namespace corvane {

/// The freedesktop side of the windows and the program's start: icons from desktop entries,
/// mimeapps.list defaults and the agent's XDG autostart.
class LinuxDesktopIntegration : public DesktopIntegration {
 public:
  /// How long a link waits for an agent that Corvane has just started to report the
  /// application in front. Measured from the start to the first report (headless sessions on a
  /// loaded 2-core machine, 5 runs each): X11 15-39 ms, Sway 14-46 ms, KWin 26-90 ms, GNOME
  /// Shell 21-60 ms. The bound leaves room for a slow start; an agent that cannot see focus
  /// says so at once, and one that ends closes its lock file, which ends the wait early.
  static constexpr std::chrono::milliseconds kAgentReportWait{1000};

  /// `agentProgram`: the agent to register and start; by default corvane-agent beside the
  /// running executable.
  /// `agentReportWait`: how long `registerAutostart` waits for an agent it started to report.
  explicit LinuxDesktopIntegration(std::optional<std::filesystem::path> agentProgram = std::nullopt,
                                   std::chrono::milliseconds agentReportWait = kAgentReportWait);

  std::optional<std::string> applicationIcon(std::string_view desktopId) const override;
  std::optional<std::string> defaultHandler(std::string_view scheme) const override;
  std::optional<std::string> setDefaultBrowser(std::string_view desktopId) override;
  std::optional<std::string> registerAutostart() override;
  void notify(const std::string& summary, const std::string& message) override;

 private:
  std::filesystem::path agentProgram_;
  std::chrono::milliseconds agentReportWait_;
};

}  // namespace corvane
