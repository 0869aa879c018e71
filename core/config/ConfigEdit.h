#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/Config.h"
#include "config/TOMLParser.h"

namespace corvane {

/// The arrays of tables of the configuration.
enum class TableArray { browsers, rules, rewrites };

/// "browsers", "rules" or "rewrites"
std::string_view tableArrayKey(TableArray array);

/// A key of the configuration: a top-level setting, or a key of the `index`-th table of
/// `browsers`, `rules` or `rewrites` (0-based, in file order).
struct ConfigKeyPath {
  /// None for a top-level setting.
  std::optional<TableArray> array;
  std::size_t index = 0;
  std::string key;

  static ConfigKeyPath setting(std::string key) { return {std::nullopt, 0, std::move(key)}; }
  static ConfigKeyPath browser(std::size_t index, std::string key) {
    return {TableArray::browsers, index, std::move(key)};
  }
  static ConfigKeyPath rule(std::size_t index, std::string key) {
    return {TableArray::rules, index, std::move(key)};
  }
  static ConfigKeyPath rewrite(std::size_t index, std::string key) {
    return {TableArray::rewrites, index, std::move(key)};
  }

  /// "logLevel", "browsers[2].domains"
  std::string label() const;
};

/// A value of one of the configuration's types: bool, integer, string, array of strings.
using ConfigValue = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

/// A top-level setting, and the kind of value it takes.
struct Setting {
  enum class Kind {
    boolean,
    /// A whole number of seconds, 0 or more.
    seconds,
    /// A whole number of days, 0 or more.
    days,
    /// The name of a log level, in lower case.
    logLevel,
  };

  std::string_view key;
  Kind kind;
};

/// The top-level settings that take one value, as `corvane config set` offers them.
std::span<const Setting> settings();

/// Whether `config` gives the top-level setting `key` a value.
bool setsSetting(const Config& config, std::string_view key);

/// The value that `text`, as a user types it, gives the setting `key`: `true` or `false`, a
/// whole number, a level's name. Or, when `key` is no setting or `text` no value of it, why,
/// with what is accepted.
std::variant<ConfigValue, std::string> settingValue(std::string_view key, std::string_view text);

/// Sets a key, adding it when it is absent.
struct SetKey {
  ConfigKeyPath key;
  ConfigValue value;
};

/// Removes a key; a key that is absent is no error.
struct RemoveKey {
  ConfigKeyPath key;
};

/// Appends a string to an array of strings, creating the array when the key is absent.
struct AppendString {
  ConfigKeyPath key;
  std::string value;
};

/// Adds a table with these keys, in this order, after the last table of `array`.
struct AddTable {
  TableArray array;
  std::vector<std::pair<std::string, ConfigValue>> keys;
};

struct RemoveTable {
  TableArray array;
  std::size_t index = 0;
};

/// Moves the table at `from` so that it ends up at `to`; the tables between shift by one.
struct MoveTable {
  TableArray array;
  std::size_t from = 0;
  std::size_t to = 0;
};

/// One change to the configuration file.
using ConfigEdit = std::variant<SetKey, RemoveKey, AppendString, AddTable, RemoveTable, MoveTable>;

/// Why an edit of the configuration was not made. The file is then as it was.
struct ConfigEditError {
  enum class Reason {
    /// The file cannot be read (missing, no permission, not a regular file).
    unreadable,
    /// The text is not a configuration Corvane can read: a TOML syntax error, or a key of the
    /// wrong type. Such a file is never rewritten.
    doesNotParse,
    /// The text holds what the edit must change in a form that cannot be edited safely, such as
    /// `browsers` as an inline array of inline tables.
    unsupportedForm,
    /// The edit asks for something the configuration cannot hold: no such table, an unknown key,
    /// a value of the wrong type.
    invalidEdit,
    /// The file changed since it was read, and the table the edit addresses is no longer the one
    /// that was read there.
    changedOnDisk,
    /// The edited text would not read back as exactly the intended change.
    notAsIntended,
    /// The new text could not be written.
    writeFailed,
  };

  Reason reason = Reason::invalidEdit;
  std::string description;
  /// Where in the text the problem lies, when it has a place.
  SourcePosition position;
  /// Empty for an edit of a text rather than a file.
  std::filesystem::path file;

  /// "FILE:LINE:COLUMN: description", as ConfigError::what() writes a position.
  std::string message() const;
};

/// What `edit` does to a configuration that has been decoded, checked as the file would be:
/// an unknown key, a value of the wrong type or a table that does not exist is refused.
std::variant<Config, ConfigEditError> applyEdit(const Config& config, const ConfigEdit& edit);

/// A table of `browsers`, `rules` or `rewrites` by its place.
struct TablePlace {
  TableArray array;
  std::size_t index = 0;

  bool operator==(const TablePlace&) const = default;
};

/// The tables that `edit` finds by their place: when the file changed after it was read, these
/// places must still hold the entries that were read there, or the edit would land on another.
std::vector<TablePlace> addressedTables(const ConfigEdit& edit);

}  // namespace corvane
