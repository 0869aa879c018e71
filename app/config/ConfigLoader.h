#pragma once

#include <filesystem>
#include <optional>

#include "config/Config.h"

namespace corvane {

class ConfigLoader {
 public:
  /// ~/.config/corvane/.corvane.toml
  static std::filesystem::path configFileURL();
  /// The installed default document; looked up once.
  static const std::optional<std::filesystem::path>& defaultConfigURL();
  static bool configExists();
  /// Logs "Error loading config file: ..." at critical level and returns none on any failure.
  static std::optional<Config> loadConfig();
  /// Copies the default document into place; throws std::filesystem::filesystem_error.
  static void createDefaultConfig();
};

}  // namespace corvane
