#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/Config.h"
#include "config/TOMLParser.h"

namespace corvane {

/// A web browser installed on this machine, as the platform finds it for the first
/// configuration.
struct InstalledBrowser {
  /// Desktop file id without ".desktop".
  std::string desktopId;
  /// The entry's display name.
  std::string name;
  /// One of the browser's profiles, by the name it shows; none for the browser as it starts.
  std::optional<std::string> profile = std::nullopt;
};

class ConfigLoader {
 public:
  /// ~/.config/corvane/.corvane.toml
  static std::filesystem::path configFilePath();
  /// The installed default document (<resourceDirectory>/default.toml); looked up once, none
  /// when the file is not there.
  static const std::optional<std::filesystem::path>& defaultConfigPath();
  /// Replaces what `defaultConfigPath` returns from now on; for tests, which cannot rely on
  /// the test program's location.
  static void setDefaultConfigURLForTesting(std::optional<std::filesystem::path> url);
  static bool configExists();
  /// The configuration, or why it cannot be had (with the file and the position); logs nothing.
  static std::variant<Config, ConfigError> readConfig();
  /// Logs "Error loading config file: FILE:LINE:COLUMN: ..." at critical level and returns
  /// none on any failure.
  static std::optional<Config> loadConfig();
  /// Creates the missing directories (mode 0700) and writes the first configuration (mode
  /// 0600), whatever the umask: `firstConfigText(installed)`. Never overwrites. Throws
  /// std::filesystem::filesystem_error (file_exists when the document is already there,
  /// no_such_file_or_directory when there is no default document to copy, and the system's
  /// reason when the folder or the file cannot be written, e.g. read_only_file_system).
  static void createDefaultConfig(const std::vector<InstalledBrowser>& installed = {});
  /// The first configuration's text: one that lists `installed` with distinct shortcuts, or,
  /// when that is empty, the default document byte for byte. Throws as createDefaultConfig
  /// does when there is no default document to read.
  static std::string firstConfigText(const std::vector<InstalledBrowser>& installed);
  /// The first configuration decoded in memory, for when it cannot be saved; logs nothing.
  static std::variant<Config, ConfigError> firstConfig(
      const std::vector<InstalledBrowser>& installed);
  /// The first configuration for these browsers, every setting present with what it does.
  static std::string configForInstalledBrowsers(const std::vector<InstalledBrowser>& installed);
  /// One `[[browsers]]` table for each of `installed` (with its `profile`), each with its own
  /// shortcut: a letter of the profile's name first, then of the browser's.
  static std::string browserTables(const std::vector<InstalledBrowser>& installed);
};

}  // namespace corvane
