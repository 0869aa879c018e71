#include "cli/CheckConfig.h"

#include <cstdio>

// The checker lives in the core; until a build has it, the command says so rather than
// pretending the file is clean.
#if __has_include("config/ConfigCheck.h")
#include "config/ConfigCheck.h"
#define CORVANE_HAVE_CONFIG_CHECK 1
#endif

namespace corvane {

#ifdef CORVANE_HAVE_CONFIG_CHECK

int runCheckConfig(const std::filesystem::path& file, bool strict, const Workspace& workspace) {
  bool errors = false;
  bool warnings = false;
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file, workspace)) {
    std::printf("%s\n", formatDiagnostic(diagnostic).c_str());
    (diagnostic.severity == ConfigDiagnostic::Severity::error ? errors : warnings) = true;
  }
  if (errors) return 1;
  return warnings && strict ? 2 : 0;
}

std::optional<std::string> firstConfigError(const std::filesystem::path& file,
                                            const Workspace& workspace) {
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file, workspace)) {
    if (diagnostic.severity == ConfigDiagnostic::Severity::error) {
      return formatDiagnostic(diagnostic);
    }
  }
  return std::nullopt;
}

#else

int runCheckConfig(const std::filesystem::path&, bool, const Workspace&) {
  std::fprintf(stderr, "corvane: this build cannot check a configuration\n");
  return 1;
}

std::optional<std::string> firstConfigError(const std::filesystem::path&, const Workspace&) {
  return std::nullopt;
}

#endif

}  // namespace corvane
