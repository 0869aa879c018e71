#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

class Applications;

/// One problem found in a configuration document, with the position toml++ reports for it.
struct ConfigDiagnostic {
  enum class Severity { error, warning };
  std::filesystem::path file;
  int line = 0;  // 1-based; 0 = unknown
  int column = 0;
  Severity severity = Severity::error;
  std::string message;
};

/// Every problem of the configuration at `file`, in file order. `applications` tells which
/// desktop entries exist (for the browser and application warnings).
std::vector<ConfigDiagnostic> checkConfigFile(const std::filesystem::path& file,
                                              const Applications& applications);

/// "FILE:LINE:COLUMN: error: message" (or "FILE: error: message" without a position).
std::string formatDiagnostic(const ConfigDiagnostic& diagnostic);

}  // namespace corvane
