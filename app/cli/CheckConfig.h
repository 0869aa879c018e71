#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

class Applications;

/// `corvane check-config [--strict] [FILE]`: prints every problem of the configuration at
/// `file` as FILE:LINE:COLUMN: error|warning: message; 0 when clean, 1 with an error, 2 with
/// only warnings when `strict`.
int runCheckConfig(const std::filesystem::path& file, bool strict,
                   const Applications& applications);

/// The first error of the configuration at `file`, with its position, as check-config prints
/// it; none when the checker finds none.
std::optional<std::string> firstConfigError(const std::filesystem::path& file,
                                            const Applications& applications);

}  // namespace corvane
