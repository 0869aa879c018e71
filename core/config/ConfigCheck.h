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

struct SystemConfig;

/// What a file is checked as, and beside what.
struct ConfigCheckContext {
  /// The file is the organisation's: `locked` is read there, and `browsers` may be absent.
  bool organisation = false;
  /// The organisation's configuration beside the user's file checked: its entries may be
  /// named by the user's rules, the user's file may leave out `browsers`, and a value of a key
  /// it locks is ignored (a warning).
  const SystemConfig* beside = nullptr;
};

/// Every problem of the configuration at `file`, in file order. `applications` tells which
/// desktop entries exist (for the browser and application warnings).
std::vector<ConfigDiagnostic> checkConfigFile(const std::filesystem::path& file,
                                              const Applications& applications,
                                              const ConfigCheckContext& context = {});

/// "FILE:LINE:COLUMN: error: message" (or "FILE: error: message" without a position).
std::string formatDiagnostic(const ConfigDiagnostic& diagnostic);

}  // namespace corvane
