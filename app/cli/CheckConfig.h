#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

class Applications;

/// `corvane check-config [--strict] [FILE]`: prints every problem of the configuration at
/// `file` as FILE:LINE:COLUMN: error|warning: message; 0 when clean, 1 with an error, 2 with
/// only warnings when `strict`. An organisation's file found in $XDG_CONFIG_DIRS is checked
/// first, and `file` beside it.
int runCheckConfig(const std::filesystem::path& file, bool strict,
                   const Applications& applications);

/// `corvane check-config --system [FILE]`: the organisation's file alone, `file` or the one
/// `readSystemConfig` would read, as runCheckConfig prints and answers; 1 when there is none.
int runCheckSystemConfig(const std::optional<std::filesystem::path>& file, bool strict,
                         const Applications& applications);

/// The first error of the configuration at `file`, with its position, as check-config prints
/// it; none when the checker finds none.
std::optional<std::string> firstConfigError(const std::filesystem::path& file,
                                            const Applications& applications);

}  // namespace corvane
