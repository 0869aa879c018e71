/*
 * Runs the configuration checker over one file and reduces its diagnostics either to printed lines
 * with an exit status or to the text of the first error, both through the same formatter.
 */
#include "cli/CheckConfig.h"

#include <cstdio>

#include "config/ConfigCheck.h"

namespace corvane {

int runCheckConfig(const std::filesystem::path& file, bool strict,
                   const Applications& applications) {
  bool errors = false;
  bool warnings = false;
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file, applications)) {
    std::printf("%s\n", formatDiagnostic(diagnostic).c_str());
    (diagnostic.severity == ConfigDiagnostic::Severity::error ? errors : warnings) = true;
  }
  // Errors are tested first: one error beside three warnings gives 1 even when strict.
  if (errors) return 1;
  return warnings && strict ? 2 : 0;
}

std::optional<std::string> firstConfigError(const std::filesystem::path& file,
                                            const Applications& applications) {
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file, applications)) {
    if (diagnostic.severity == ConfigDiagnostic::Severity::error) {
      return formatDiagnostic(diagnostic);
    }
  }
  return std::nullopt;
}

}  // namespace corvane
