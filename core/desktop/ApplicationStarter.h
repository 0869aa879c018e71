#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// What starting a desktop entry ran, or in a dry run would run.
struct LaunchResult {
  /// One argument vector per process, the program word as the entry's Exec writes it.
  std::vector<std::vector<std::string>> commands;
  /// Why the application could not be (or would not be) started; none on success.
  std::optional<std::string> error;
  /// What was configured but left out, the application starting without it (a browser
  /// profile that cannot be found).
  std::vector<std::string> warnings = {};
  /// The link the application was given in its own scheme instead of the link routed, when
  /// its entry takes that form (routing/ApplicationLinks.h); none when it got the link as is.
  std::optional<std::string> applicationLink = {};
};

/// A dry run works out the commands and checks that their programs exist, but starts nothing.
enum class LaunchMode { start, dryRun };

/// What routing asks of the desktop to hand a link or a file on, and to end once it has.
/// Failures that callers log come back as text.
class ApplicationStarter {
 public:
  virtual ~ApplicationStarter() = default;

  /// Starts the application of `entry` with `links`, the configured `arguments` before them,
  /// detached from this process. Returns once the processes are started (not once they run);
  /// an error when the entry or its program cannot be started.
  virtual LaunchResult openLinks(const std::filesystem::path& entry,
                                 const std::vector<std::string>& links,
                                 const std::vector<std::string>& arguments,
                                 LaunchMode mode = LaunchMode::start) = 0;

  /// Opens a local file with the application of `entry`; the error's description on failure.
  virtual std::optional<std::string> openFile(const std::filesystem::path& file,
                                              const std::filesystem::path& entry) = 0;

  /// Opens a URI with the default application for its type; why not, when none would take it.
  virtual std::optional<std::string> openWithDefaultApplication(const std::string& uri) = 0;

  /// Ends this process in the orderly way (queued log lines written first). Does not return
  /// in the real program; fakes record the call.
  virtual void terminate() = 0;
};

}  // namespace corvane
