#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/linux/LinuxApplicationStarter.h"
#include "platform/linux/LinuxApplications.h"
#include "platform/linux/LinuxDesktopIntegration.h"

namespace corvane {

/// The whole freedesktop workspace in one object, for the process that routes links and shows
/// the windows; a caller that needs one part constructs that part alone.
class LinuxWorkspace final : public LinuxApplications,
                             public LinuxApplicationStarter,
                             public LinuxDesktopIntegration {
 public:
  /// `agentProgram` and `agentReportWait` as for LinuxDesktopIntegration.
  explicit LinuxWorkspace(std::optional<std::filesystem::path> agentProgram = std::nullopt,
                          std::chrono::milliseconds agentReportWait = kAgentReportWait)
      : LinuxDesktopIntegration(std::move(agentProgram), agentReportWait) {}
};

}  // namespace corvane
