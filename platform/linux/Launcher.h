#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/ExecLine.h"

namespace corvane::xdg {

struct LaunchError {
  std::string message;
};

/// The executable a program word names: a path containing '/' as it is, else the first
/// executable regular file of that name in $PATH. None when there is no such file.
std::optional<std::filesystem::path> findProgram(std::string_view program);

/// A startup notification token, handed to a started program so that its first window may take
/// the focus: Wayland's xdg-activation token or X11's startup id. Each is spent once.
struct StartupToken {
  enum class Kind { wayland, x11 };
  Kind kind;
  std::string value;

  /// The environment variable that carries it: XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID.
  std::string_view variable() const;
  friend bool operator==(const StartupToken&, const StartupToken&) = default;
};

/// The startup token in `environment` (NAME=VALUE entries, null-terminated), or none; when both
/// variables are set, the Wayland token.
std::optional<StartupToken> startupTokenIn(const char* const* environment);

/// A token another process handed over as variable name and value; none unless the name is one
/// of the two variables and the value is a plausible token (printable, not too long).
std::optional<StartupToken> startupTokenFrom(std::string_view variable, std::string_view value);

/// The environment of a started program: `environment` without any startup token variable,
/// with `token` added.
std::vector<std::string> launchEnvironment(const char* const* environment,
                                           const std::optional<StartupToken>& token);

/// Which startup token the next program started with `launchDetached` gets. Until
/// `handOnInherited`, none: launches strip the variables this process was started with (the
/// agent Corvane starts must not spend them). A virtual interface so that the window library,
/// which does not link the platform, can use the process's slot.
class StartupTokens {
 public:
  virtual ~StartupTokens() = default;
  /// The token the next launch would get, which is then spent; none when there is none.
  virtual std::optional<StartupToken> take() = 0;
  /// The next launch gets `token` (none: no token), instead of whatever was waiting.
  virtual void handOn(std::optional<StartupToken> token) = 0;
  /// The next launch gets the token this process was started with, if it has one; the
  /// environment passes through untouched.
  virtual void handOnInherited() = 0;
};

/// The process's slot, which `launchDetached` spends.
StartupTokens& startupTokens();

/// Starts `argv` in a new session, detached: stdin from /dev/null, stdout and stderr shared,
/// no other descriptor inherited, default signal mask and dispositions. The child outlives
/// this process; once `reapChildrenInBackground` was called, it is reaped in the background,
/// so it never lingers as a zombie while this process runs. The environment is this process's,
/// with the startup token of `startupTokens()` (which is spent). Returns the child's pid.
std::variant<pid_t, LaunchError> launchDetached(
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt);

/// What starting a desktop entry means: one argument vector per process, and the directory
/// they start in.
struct EntryCommands {
  std::vector<std::vector<std::string>> commands;
  std::optional<std::filesystem::path> workingDirectory;
};

/// The commands that start the application of `entryFile` with `targets`, `arguments` before
/// them, as `launchDetached` would be given them; the error when the entry cannot be read or
/// its Exec cannot be parsed.
std::variant<EntryCommands, LaunchError> entryCommands(const std::filesystem::path& entryFile,
                                                       const std::vector<ExecTarget>& targets,
                                                       const std::vector<std::string>& arguments);

/// Waits for every child started by `launchDetached`, before and after this call, on a
/// thread of its own. For a process that stays: one that starts a browser and ends leaves it
/// to init and spares the thread.
void reapChildrenInBackground();

}  // namespace corvane::xdg
