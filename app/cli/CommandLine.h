#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// What `corvane` was asked to do, read from its arguments before anything else happens.
struct CommandLine {
  enum class Command {
    route,
    help,
    version,
    explain,
    checkConfig,
    listBrowsers,
    remember,
    configSet,
    history,
    reopen,
    settings,
    usageError,
  };
  Command command = Command::route;
  /// route: the links (paths already made file URIs); explain, remember: the one link.
  std::vector<std::string> links;
  /// explain: skip expansion, the source application given, JSON output.
  bool noExpand = false;
  std::optional<std::string> from;
  bool json = false;
  /// check-config: the file (default: the user's configuration), warnings as failures, and
  /// the organisation's file alone (by default the one found in $XDG_CONFIG_DIRS).
  std::optional<std::string> file;
  bool strict = false;
  bool system = false;
  /// list-browsers: print a configuration snippet instead of the list.
  bool toml = false;
  /// remember, reopen: the entry, by its name or "name/profile".
  std::string entry;
  /// reopen: the history's number of the link.
  std::int64_t number = 0;
  /// config set: the setting and its value as typed (already known to be one it takes).
  std::string key;
  std::string value;
  /// usageError: the one-line reason, and whether the usage follows it.
  std::string error;
  bool showUsage = false;
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The text of `corvane --help`.
std::string usageText();

/// "0.1.0 - 1a2b3c4": the short version and the build version, as the main window shows them.
std::string versionText();

/// A path given on the command line, as a file URI; anything with a scheme as it is.
std::string linkFromArgument(const std::string& argument);

}  // namespace corvane
