#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::xdg {

struct LaunchError {
  std::string message;
};

/// The executable a program word names: a path containing '/' as it is, else the first
/// executable regular file of that name in $PATH. None when there is no such file.
std::optional<std::filesystem::path> findProgram(std::string_view program);

/// Starts `argv` in a new session, detached: stdin from /dev/null, stdout and stderr shared,
/// no other descriptor inherited, default signal mask and dispositions. The child outlives
/// this process; once `reapChildrenInBackground` was called, it is reaped in the background,
/// so it never lingers as a zombie while this process runs. Returns the child's pid.
std::variant<pid_t, LaunchError> launchDetached(
    const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& workingDirectory = std::nullopt);

/// Waits for every child started by `launchDetached`, before and after this call, on a
/// thread of its own. For a process that stays: one that starts a browser and ends leaves it
/// to init and spares the thread.
void reapChildrenInBackground();

}  // namespace corvane::xdg
