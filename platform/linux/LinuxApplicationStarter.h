#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ApplicationStarter.h"

namespace corvane {

/// What terminate() runs; the link service installs the orderly shutdown of its event loop
/// here. Without one, terminate() flushes the log and exits with status 0.
void setTerminateHandler(std::function<void()> handler);

/// Starts desktop entries by their Exec lines, without a shell, or through GIO the default
/// application of a type; ends the process through the handler above.
class LinuxApplicationStarter : public ApplicationStarter {
 public:
  LaunchResult openLinks(const std::filesystem::path& entry, const std::vector<std::string>& links,
                         const std::vector<std::string>& arguments,
                         LaunchMode mode = LaunchMode::start) override;
  std::optional<std::string> openFile(const std::filesystem::path& file,
                                      const std::filesystem::path& entry) override;
  std::optional<std::string> openWithDefaultApplication(const std::string& uri) override;
  void terminate() override;
};

}  // namespace corvane
