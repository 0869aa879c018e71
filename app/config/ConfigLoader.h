#pragma once

#include <filesystem>
#include <optional>

#include "config/Config.h"

namespace corvane {

class ConfigLoader {
 public:
  /// ~/.config/corvane/.corvane.toml
  static std::filesystem::path configFileURL();
  /// The installed default document (<resourceDirectory>/default.toml); looked up once, none
  /// when the file is not there.
  static const std::optional<std::filesystem::path>& defaultConfigURL();
  /// Replaces what `defaultConfigURL` returns from now on; for tests, which cannot rely on
  /// the test program's location.
  static void setDefaultConfigURLForTesting(std::optional<std::filesystem::path> url);
  static bool configExists();
  /// Logs "Error loading config file: ..." at critical level and returns none on any failure.
  static std::optional<Config> loadConfig();
  /// Creates the missing directories and copies the default document into place, byte for
  /// byte; never overwrites. Throws std::filesystem::filesystem_error (file_exists when the
  /// document is already there, no_such_file_or_directory when there is no default document).
  static void createDefaultConfig();
};

}  // namespace corvane
