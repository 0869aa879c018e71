#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "config/Config.h"
#include "config/ConfigEdit.h"

namespace corvane {

/// Makes edits in the configuration file on disk, each one whole or not at all:
///
/// - the text is edited in place (ConfigTextEditor), so the user's comments and layout stay;
/// - the new text replaces the file atomically (a temporary file in the same folder, synced,
///   renamed over it, the folder synced), with the file's mode; a symbolic link is written
///   through, so the file it points to gets the new text and the link stays;
/// - the text it replaced is kept in `backupPath(file)` beside the configured path, with the
///   same mode;
/// - when an editor saved the file after it was read, the edit goes into what the file holds
///   now, provided that still parses and the tables the edit finds by their place still hold
///   the entries that were read there.
class ConfigWriter {
 public:
  explicit ConfigWriter(std::filesystem::path file);

  /// "<file>.bak"
  static std::filesystem::path backupPath(const std::filesystem::path& file);

  /// Reads the file: the text later edits are checked against. Its configuration, or why it
  /// cannot be had (then no edit is made until a read succeeds).
  std::variant<Config, ConfigEditError> read();

  /// Makes `edit` in the file, reading it first if `read` has not; none when the file holds the
  /// edit. On any error the file is as it was.
  std::optional<ConfigEditError> apply(const ConfigEdit& edit);

  /// Runs after the new text is ready and before it replaces the file, where another program
  /// may save the file; for tests of that case.
  void setBeforeReplaceForTesting(std::function<void()> hook) { beforeReplace_ = std::move(hook); }

 private:
  std::optional<ConfigEditError> applyOnce(const ConfigEdit& edit,
                                           const std::filesystem::path& target, bool& retry);

  std::filesystem::path file_;
  std::optional<std::string> text_;
  Config config_;
  std::function<void()> beforeReplace_;
};

}  // namespace corvane
