#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/Config.h"
#include "config/TOMLParser.h"

namespace corvane {

/// Where the organisation's configuration is looked for, in order: "corvane/corvane.toml" in
/// each directory of $XDG_CONFIG_DIRS, or in /etc/xdg when that is unset or empty.
std::vector<std::filesystem::path> systemConfigCandidates();

/// The first of `systemConfigCandidates()` that exists, readable or not; none when none does.
std::optional<std::filesystem::path> findSystemConfig();

/// The organisation's configuration as read from `file`.
struct SystemConfig {
  std::filesystem::path file;
  Config config;
};

/// No directory has an organisation's file.
struct NoSystemConfig {};

/// Reads the first of `systemConfigCandidates()` that exists (the XDG rule: the first found
/// wins, and a later one is never read instead of a refused one). Refused, with the reason and
/// the position: a file that cannot be read, that anyone but root owns or may write, or that
/// is no configuration. Logs nothing; a missing file costs one failed `open`.
std::variant<NoSystemConfig, SystemConfig, ConfigError> readSystemConfig();
/// As `readSystemConfig`, for one given file.
std::variant<SystemConfig, ConfigError> readSystemConfigFile(const std::filesystem::path& file);

/// Whether the user's file must have `browsers`: not while an organisation's file is read
/// beside it.
BrowsersKey userFileBrowsersKey();

/// The names `locked` takes: the top-level settings and "browsers", "rules", "rewrites".
const std::vector<std::string_view>& lockableKeys();

/// The user's configuration beside the organisation's, and the user's keys it set aside.
struct JoinedConfig {
  Config config;
  /// Keys of the user's file whose values were ignored because the organisation locks them,
  /// in `lockableKeys()` order.
  std::vector<std::string> ignoredKeys;
};

/// The organisation's settings are defaults that the user's file may change, except those it
/// locks; its entries join the user's after them, where the user has none of the same name and
/// profile; its rules and rewrites come before the user's, labelled with its file.
JoinedConfig joinConfigs(const SystemConfig& organisation, const Config& user);

/// One line for the log and the notification: the organisation's file was refused, and why.
std::string systemConfigRefusal(const ConfigError& error);

}  // namespace corvane
