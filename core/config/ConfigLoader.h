#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "config/Config.h"
#include "config/SystemConfig.h"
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

/// Where a start's configuration came from, beyond the user's file: for those who tell the user.
struct ConfigSources {
  /// The organisation's file joined to the user's; none without one, or when it was refused.
  std::optional<std::filesystem::path> systemFile;
  /// Why the organisation's file was refused (its file, and the position where there is one).
  std::optional<ConfigError> systemRefused;
  /// The user's keys that the organisation locks, ignored (JoinedConfig::ignoredKeys).
  std::vector<std::string> ignoredKeys;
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
  /// The configuration: the user's file joined to the organisation's (`readSystemConfig`),
  /// which may then leave out `browsers`; or why it cannot be had (with the file and the
  /// position). An organisation's file that is refused leaves the user's alone, and says why in
  /// `sources`. Logs nothing.
  static std::variant<Config, ConfigError> readConfig(ConfigSources* sources = nullptr);
  /// Logs "Error loading config file: FILE:LINE:COLUMN: ..." at critical level and returns
  /// none on any failure; logs an organisation's file refused, and each of the user's keys it
  /// locks, once.
  static std::optional<Config> loadConfig(ConfigSources* sources = nullptr);
  /// Creates the missing directories (mode 0700) and writes the first configuration (mode
  /// 0600), whatever the umask: `firstConfigText(installed)`. Never overwrites. Throws
  /// std::filesystem::filesystem_error (file_exists when the document is already there,
  /// no_such_file_or_directory when there is no default document to copy, and the system's
  /// reason when the folder or the file cannot be written, e.g. read_only_file_system).
  static void createDefaultConfig(const std::vector<InstalledBrowser>& installed = {},
                                  const SystemConfig* organisation = nullptr);
  /// The first configuration's text: one that lists `installed` with distinct shortcuts, or,
  /// when that is empty, the default document byte for byte. Beside an `organisation`'s file
  /// it says only what that file does not: a comment naming it, the settings it neither sets
  /// nor locks, and the browsers it has no entry for, with shortcuts its entries do not take.
  /// Throws as createDefaultConfig does when there is no default document to read.
  static std::string firstConfigText(const std::vector<InstalledBrowser>& installed,
                                     const SystemConfig* organisation = nullptr);
  /// The first configuration decoded in memory (joined to the `organisation`'s), for when it
  /// cannot be saved; logs nothing.
  static std::variant<Config, ConfigError> firstConfig(
      const std::vector<InstalledBrowser>& installed, const SystemConfig* organisation = nullptr);
  /// The first configuration for these browsers, every setting present with what it does.
  static std::string configForInstalledBrowsers(const std::vector<InstalledBrowser>& installed,
                                                const SystemConfig* organisation = nullptr);
  /// One `[[browsers]]` table for each of `installed` (with its `profile`), each with its own
  /// shortcut: a letter of the profile's name first, then of the browser's, none of `taken`.
  static std::string browserTables(const std::vector<InstalledBrowser>& installed,
                                   std::set<char> taken = {});
};

}  // namespace corvane
