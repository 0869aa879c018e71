#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigEdit.h"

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

/// What a line of a configuration text belongs to, for showing a problem found there beside
/// what it concerns.
struct LinePlace {
  /// The table of `browsers`, `rules` or `rewrites` whose lines hold it; none for the
  /// top-level settings.
  std::optional<TablePlace> table;
  /// The key that starts on the line (in the table, or at the top level); empty when none does.
  std::string key;

  bool operator==(const LinePlace&) const = default;
};

/// Where `line` (1-based) of the configuration `text` lies; an empty place when the text does
/// not parse.
LinePlace placeOfLine(std::string_view text, int line);

}  // namespace corvane
