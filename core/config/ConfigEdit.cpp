/*
 * Applies one edit to an in-memory configuration, or says why it cannot be applied, leaving the
 * caller's configuration unchanged. applyEdit() copies the configuration and visits the edit with
 * an Applier bound to that copy, which is returned only when no error came back. Key names are
 * resolved to typed pointers into the copy, so the same type check and assignment serve settings
 * and table keys alike. Tables chooses the vector an edit works on and refreshes the stored
 * indexes after tables are added, removed or moved. The remaining functions parse a setting from
 * text and tell which tables an edit addresses.
 */
#include "config/ConfigEdit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <type_traits>

#include "Log.h"

namespace corvane {

namespace {

/// A field of a decoded table that a key sets.
using Field = std::variant<std::string*, std::optional<std::string>*, std::optional<bool>*,
                           std::optional<std::int64_t>*, std::optional<std::vector<std::string>>*>;

// The returned pointer leads into `config` itself, so it must be used while that object is alive
// and in place. An unknown key gives nullopt, and the caller words the error.
std::optional<Field> settingField(Config& config, std::string_view key) {
  if (key == "useOnlyRunningBrowsers") return &config.useOnlyRunningBrowsers;
  if (key == "useLastBrowser") return &config.useLastBrowser;
  if (key == "stripTrackingAttributes") return &config.stripTrackingAttributes;
  if (key == "expandShortenURLs") return &config.expandShortenURLs;
  if (key == "unwrapRedirects") return &config.unwrapRedirects;
  if (key == "stripListedTrackingParameters") return &config.stripListedTrackingParameters;
  if (key == "pinningSeconds") return &config.pinningSeconds;
  if (key == "logLevel") return &config.logLevel;
  if (key == "historyDays") return &config.historyDays;
  return std::nullopt;
}

// The member's type decides how a key may be edited: a plain std::string becomes the std::string*
// alternative, which RemoveKey refuses to remove, while an optional member can be unset. The
// pointer leads into an element of a vector, so adding or erasing tables can invalidate it.
std::optional<Field> browserField(Browser& browser, std::string_view key) {
  if (key == "name") return &browser.name;
  if (key == "shortcut") return &browser.shortcut;
  if (key == "domains") return &browser.domains;
  if (key == "urls") return &browser.urls;
  if (key == "apps") return &browser.apps;
  if (key == "workspaces") return &browser.workspaces;
  if (key == "default") return &browser.isDefault;
  if (key == "hidden") return &browser.hidden;
  if (key == "arguments") return &browser.arguments;
  if (key == "profile") return &browser.profile;
  if (key == "private") return &browser.privateWindow;
  return std::nullopt;
}

// The rule's `index` is not offered as a key, because renumber() derives it from the rule's
// position.
std::optional<Field> ruleField(ConfiguredRule& rule, std::string_view key) {
  if (key == "from") return &rule.from;
  if (key == "urls") return &rule.urls;
  if (key == "domains") return &rule.domains;
  if (key == "workspaces") return &rule.workspaces;
  if (key == "browser") return &rule.browser;
  if (key == "profile") return &rule.profile;
  if (key == "ask") return &rule.ask;
  if (key == "private") return &rule.privateWindow;
  if (key == "arguments") return &rule.arguments;
  return std::nullopt;
}

std::optional<Field> rewriteField(ConfiguredRewrite& rewrite, std::string_view key) {
  if (key == "match") return &rewrite.match;
  if (key == "replace") return &rewrite.replace;
  return std::nullopt;
}

// The cases follow the order of the alternatives in ConfigValue; reordering or adding one there
// must be matched here, or messages name the wrong type.
std::string_view valueTypeName(const ConfigValue& value) {
  switch (value.index()) {
    case 0:
      return "a bool";
    case 1:
      return "an integer";
    case 2:
      return "a string";
    default:
      return "an array of strings";
  }
}

// The cases follow the order of the alternatives in Field. The first two, plain and optional
// string, read the same to the user.
std::string_view fieldTypeName(const Field& field) {
  switch (field.index()) {
    case 0:
    case 1:
      return "a string";
    case 2:
      return "a bool";
    case 3:
      return "an integer";
    default:
      return "an array of strings";
  }
}

std::string backticked(std::string_view text) {
  return "`" + std::string(text) + "`";
}

// Only the reason and the description are filled in; the other members stay empty.
ConfigEditError invalid(std::string description) {
  return {ConfigEditError::Reason::invalidEdit, std::move(description), {}, {}};
}

std::string tableWord(TableArray array) {
  return "a [[" + std::string(tableArrayKey(array)) + "]] table";
}

/// Sets `field` to `value` when their types agree.
std::optional<ConfigEditError> assign(const Field& field, const ConfigValue& value,
                                      const std::string& label) {
  // The outer visit resolves the type of the target, the inner one that of the value, so every
  // pairing is compiled and the result tells whether this one was written. On a mismatch the
  // target keeps its old value: an integer given for an optional bool ends as "takes a bool, not
  // an integer."
  const bool assigned = std::visit(
      [&value](auto* target) {
        using Target = std::remove_pointer_t<decltype(target)>;
        return std::visit(
            [target](const auto& given) {
              using Given = std::decay_t<decltype(given)>;
              // String targets need a branch of their own because a plain std::string is not an
              // optional<Given>. The tests must be `if constexpr`, since the assignment would not
              // compile for pairings that do not fit.
              if constexpr (std::is_same_v<Target, std::string> ||
                            std::is_same_v<Target, std::optional<std::string>>) {
                if constexpr (std::is_same_v<Given, std::string>) {
                  *target = given;
                  return true;
                }
              } else if constexpr (std::is_same_v<Target, std::optional<Given>>) {
                *target = given;
                return true;
              }
              return false;
            },
            value);
      },
      field);
  if (assigned) return std::nullopt;
  return invalid(backticked(label) + " takes " + std::string(fieldTypeName(field)) + ", not " +
                 std::string(valueTypeName(value)) + ".");
}

/// The tables of one array, whichever it is.
class Tables {
 public:
  // Keeps a reference, so the configuration must outlive this object.
  Tables(Config& config, TableArray array) : config_(config), array_(array) {}

  /// `action` on the vector of this array's tables.
  template <typename Action>
  auto visit(Action action) const {
    // The three calls must return the same type, since the return type is deduced from all of
    // them. The vectors are handed out writable even though visit() is const, because `config_` is
    // a reference.
    switch (array_) {
      case TableArray::rules:
        return action(config_.rules);
      case TableArray::rewrites:
        return action(config_.rewrites);
      case TableArray::browsers:
        break;
    }
    return action(config_.browsers);
  }

  std::size_t size() const {
    return visit([](auto& tables) { return tables.size(); });
  }

  // Valid indexes run from 0 to size() - 1. With two rules, index 2 gives "There is no rules[2]:
  // the configuration has 2 [[rules]] tables."
  std::optional<ConfigEditError> checkIndex(std::size_t index) const {
    if (index < size()) return std::nullopt;
    return invalid("There is no " + std::string(tableArrayKey(array_)) + "[" +
                   std::to_string(index) + "]: the configuration has " + std::to_string(size()) +
                   " [[" + std::string(tableArrayKey(array_)) + "]] table" +
                   (size() == 1 ? "" : "s") + ".");
  }

  /// The field of `key` in the table at `index`, or why there is none.
  std::variant<Field, ConfigEditError> field(std::size_t index, std::string_view key) {
    // Has to come before the lookups below, as operator[] on a vector does not check its index.
    if (auto error = checkIndex(index)) return *error;
    std::optional<Field> found;
    switch (array_) {
      case TableArray::browsers:
        found = browserField(config_.browsers[index], key);
        break;
      case TableArray::rules:
        found = ruleField(config_.rules[index], key);
        break;
      case TableArray::rewrites:
        found = rewriteField(config_.rewrites[index], key);
        break;
    }
    if (!found) return invalid(backticked(key) + " is not a key of " + tableWord(array_) + ".");
    return *found;
  }

  // May reallocate the vector, so a Field obtained earlier must not be used afterwards. The new
  // table's stored index is right only after renumber().
  void append() {
    visit([](auto& tables) { tables.emplace_back(); });
  }

  // The caller must have passed `index` through checkIndex(); erasing at the end iterator is
  // undefined.
  void erase(std::size_t index) {
    visit([index](auto& tables) {
      tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(index));
    });
  }

  // `to` is the index the table has after the move, and both indexes must be valid. With tables A,
  // B, C, moving 0 to 2 gives B, C, A, and moving 2 to 0 gives C, A, B. The tables in between keep
  // their order.
  void move(std::size_t from, std::size_t to) {
    visit([from, to](auto& tables) {
      const auto at = [&tables](std::size_t i) {
        return tables.begin() + static_cast<std::ptrdiff_t>(i);
      };
      // Moving down shifts the tables after `from` up by one; moving up shifts those from `to`
      // onwards down by one. Equal indexes take the second branch, where the rotation changes
      // nothing.
      if (from < to) {
        std::rotate(at(from), at(from + 1), at(to + 1));
      } else {
        std::rotate(at(to), at(from), at(from + 1));
      }
    });
  }

  /// A rule's or a rewrite's index is its place in the file, which moves with every table
  /// before it.
  void renumber() {
    for (std::size_t i = 0; i < config_.rules.size(); ++i) config_.rules[i].index = i;
    for (std::size_t i = 0; i < config_.rewrites.size(); ++i) config_.rewrites[i].index = i;
  }

 private:
  Config& config_;
  TableArray array_;
};

/// The field a key path names in `config`, or why there is none.
std::variant<Field, ConfigEditError> fieldOf(Config& config, const ConfigKeyPath& path) {
  // A path with an array is looked up only among that array's keys, never among the top-level
  // settings.
  if (path.array) return Tables(config, *path.array).field(path.index, path.key);
  // These names do exist in the file, so they get an explanation instead of the "not a setting"
  // message below.
  if (path.key == "browsers" || path.key == "rules" || path.key == "rewrites") {
    return invalid(backticked(path.key) + " is an array of tables: its tables are added, removed " +
                   "and moved one by one, and their keys set, but it is not set as a whole.");
  }
  if (const auto found = settingField(config, path.key)) return *found;
  return invalid(backticked(path.key) + " is not a setting of the configuration.");
}

// Works directly on `config` and does not roll back: an operation that fails may leave it partly
// changed, as AddTable can. The caller must discard it on error.
struct Applier {
  Config& config;

  std::optional<ConfigEditError> operator()(const SetKey& edit) const {
    auto field = fieldOf(config, edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&field)) return *error;
    return assign(std::get<Field>(field), edit.value, edit.key.label());
  }

  std::optional<ConfigEditError> operator()(const RemoveKey& edit) const {
    auto field = fieldOf(config, edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&field)) return *error;
    // A plain std::string has no unset state, so its key counts as required. Dereferencing `array`
    // in the message relies on settingField() yielding no std::string*, which leaves such fields
    // to tables alone.
    if (std::holds_alternative<std::string*>(std::get<Field>(field))) {
      return invalid(backticked(edit.key.label()) + " is required in every [[" +
                     std::string(tableArrayKey(*edit.key.array)) +
                     "]] table: it can be changed, but not removed.");
    }
    // Assigning {} empties the optional, so a bool becomes unset rather than false and an integer
    // unset rather than 0. Removing a key that is already unset succeeds.
    std::visit([](auto* target) { *target = {}; }, std::get<Field>(field));
    return std::nullopt;
  }

  std::optional<ConfigEditError> operator()(const AppendString& edit) const {
    auto field = fieldOf(config, edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&field)) return *error;
    // get_if returns a pointer to the stored pointer, so `*strings` is the field's address and
    // `**strings` the optional array.
    auto** strings = std::get_if<std::optional<std::vector<std::string>>*>(&std::get<Field>(field));
    if (strings == nullptr) {
      return invalid(backticked(edit.key.label()) + " takes " +
                     std::string(fieldTypeName(std::get<Field>(field))) +
                     ", not an array of strings: nothing can be appended to it.");
    }
    // An absent key starts as an empty array, so the first append creates it. Duplicates are not
    // looked for.
    if (!**strings) (*strings)->emplace();
    (**strings)->push_back(edit.value);
    return std::nullopt;
  }

  std::optional<ConfigEditError> operator()(const AddTable& edit) const {
    Tables tables(config, edit.array);
    // Taken before the append, the old size is the index of the new table: with three rules
    // present, its keys are set and labelled as rules[3].
    const std::size_t index = tables.size();
    tables.append();
    tables.renumber();
    std::set<std::string_view> given;
    for (const auto& [key, value] : edit.keys) {
      // The set holds views of the keys, so the loop must bind them by reference; views of
      // per-iteration copies would dangle.
      if (!given.insert(key).second) {
        return invalid(backticked(key) + " is given twice for the new " + tableWord(edit.array) +
                       ".");
      }
      // Going through SetKey gives a new table the same key and type checks, and the same
      // messages, as editing an existing one.
      const SetKey set{{edit.array, index, key}, value};
      if (auto error = (*this)(set)) return error;
    }
    // Checked once all keys are known, since they may come in any order. A new rule has no
    // required key here, so one without keys is accepted.
    if (edit.array == TableArray::browsers && !given.contains("name")) {
      return invalid("A new [[browsers]] table needs a `name`.");
    }
    // Without either, the rewrite would be left out of every link's road.
    if (edit.array == TableArray::rewrites &&
        (!given.contains("match") || !given.contains("replace"))) {
      return invalid("A new [[rewrites]] table needs a `match` and a `replace`.");
    }
    return std::nullopt;
  }

  std::optional<ConfigEditError> operator()(const RemoveTable& edit) const {
    Tables tables(config, edit.array);
    if (auto error = tables.checkIndex(edit.index)) return error;
    // Follows the index check, so a wrong index is reported as such even when one browser is left.
    // Rules and rewrites may be removed down to none.
    if (edit.array == TableArray::browsers && tables.size() == 1) {
      return invalid(
          "The last [[browsers]] table cannot be removed: the file would then have no "
          "`browsers`, which Corvane needs.");
    }
    tables.erase(edit.index);
    tables.renumber();
    return std::nullopt;
  }

  std::optional<ConfigEditError> operator()(const MoveTable& edit) const {
    Tables tables(config, edit.array);
    // Both ends must be existing tables, so moving to the end means size() - 1, not size().
    if (auto error = tables.checkIndex(edit.from)) return error;
    if (auto error = tables.checkIndex(edit.to)) return error;
    tables.move(edit.from, edit.to);
    tables.renumber();
    return std::nullopt;
  }
};

// The order here is the order settings() exposes and settingValue() lists in its message. The keys
// must match those of settingField(): one missing here is refused by settingValue() even though an
// edit could set it.
constexpr std::array<Setting, 9> kSettings{{
    {"useOnlyRunningBrowsers", Setting::Kind::boolean},
    {"useLastBrowser", Setting::Kind::boolean},
    {"stripTrackingAttributes", Setting::Kind::boolean},
    {"stripListedTrackingParameters", Setting::Kind::boolean},
    {"unwrapRedirects", Setting::Kind::boolean},
    {"expandShortenURLs", Setting::Kind::boolean},
    {"pinningSeconds", Setting::Kind::seconds},
    {"logLevel", Setting::Kind::logLevel},
    {"historyDays", Setting::Kind::days},
}};

// Counts through the enumerators, which requires them to be consecutive from trace to critical.
// The end test comes after the name is added, so critical is listed too.
std::string levelNames() {
  std::string names;
  for (auto level = Log::Level::trace;;
       level = static_cast<Log::Level>(static_cast<int>(level) + 1)) {
    names += (names.empty() ? "" : ", ") + std::string(levelName(level));
    if (level == Log::Level::critical) break;
  }
  return names;
}

}  // namespace

// Tells whether the key is present, not what it holds: a setting explicitly given as false counts
// as set. An unknown key gives false.
bool setsSetting(const Config& config, std::string_view key) {
  // A copy, since the fields are found for writing; asked only at a first start.
  Config copy = config;
  auto field = settingField(copy, key);
  if (!field) return false;
  return std::visit(
      [](auto* member) {
        // Needed for the visit to compile, as a plain std::string has no has_value().
        if constexpr (std::is_same_v<decltype(member), std::string*>) {
          return true;
        } else {
          return member->has_value();
        }
      },
      *field);
}

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const Setting> settings() {
  return kSettings;
}

// Gives the typed value on success and a message for the user otherwise. Nothing is stored; the
// value still has to go through an edit.
std::variant<ConfigValue, std::string> settingValue(std::string_view key, std::string_view text) {
  const auto setting = std::find_if(kSettings.begin(), kSettings.end(),
                                    [key](const Setting& known) { return known.key == key; });
  if (setting == kSettings.end()) {
    std::string keys;
    for (const Setting& known : kSettings)
      keys += (keys.empty() ? "" : ", ") + std::string(known.key);
    return backticked(key) + " is not a setting; the settings are " + keys;
  }
  const std::string given = "not \"" + std::string(text) + "\"";
  switch (setting->kind) {
    case Setting::Kind::boolean:
      // The match is exact and case-sensitive, so "True", "1" and an empty text are refused.
      if (text == "true") return ConfigValue(true);
      if (text == "false") return ConfigValue(false);
      return backticked(key) + " takes true or false, " + given;
    case Setting::Kind::seconds: {
      std::int64_t seconds = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, seconds);
      // from_chars stops at the first character that does not fit, so `stop == end` is what
      // refuses "30s". A leading space or plus sign and an out-of-range number are reported
      // through `error`, while "-5" parses and is refused by the last test.
      if (!text.empty() && error == std::errc() && stop == end && seconds >= 0) {
        return ConfigValue(seconds);
      }
      return backticked(key) + " takes a whole number of seconds, 0 or more, " + given;
    }
    case Setting::Kind::days: {
      std::int64_t days = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, days);
      // The same strict parse as for seconds: "7" and "0" pass, "7d" and "-1" do not.
      if (!text.empty() && error == std::errc() && stop == end && days >= 0) {
        return ConfigValue(days);
      }
      return backticked(key) + " takes a whole number of days, 0 or more, " + given;
    }
    case Setting::Kind::logLevel:
      // The lookup only validates; the setting keeps the name as text.
      if (levelFromName(text)) return ConfigValue(std::string(text));
      return backticked(key) + " takes one of " + levelNames() + ", " + given;
  }
  return backticked(key) + " cannot be set here";
}

std::string_view tableArrayKey(TableArray array) {
  switch (array) {
    case TableArray::rules:
      return "rules";
    case TableArray::rewrites:
      return "rewrites";
    case TableArray::browsers:
      break;
  }
  return "browsers";
}

// The index is zero-based, as in the edits: key `from` of the third rule reads "rules[2].from",
// and a top-level key is its bare name.
std::string ConfigKeyPath::label() const {
  if (!array) return key;
  return std::string(tableArrayKey(*array)) + "[" + std::to_string(index) + "]." + key;
}

std::string ConfigEditError::message() const {
  return ConfigError(description, position, file).what();
}

// The edit is made on a copy, so a failure halfway through never reaches the caller, who gets
// either the whole edited configuration or the error.
std::variant<Config, ConfigEditError> applyEdit(const Config& config, const ConfigEdit& edit) {
  Config edited = config;
  if (auto error = std::visit(Applier{edited}, edit)) return *std::move(error);
  return edited;
}

// The indexes are those before the edit, and they are not checked against a configuration;
// applyEdit() does that.
std::vector<TablePlace> addressedTables(const ConfigEdit& edit) {
  struct Places {
    std::vector<TablePlace> operator()(const SetKey& edit) const { return of(edit.key); }
    std::vector<TablePlace> operator()(const RemoveKey& edit) const { return of(edit.key); }
    std::vector<TablePlace> operator()(const AppendString& edit) const { return of(edit.key); }
    // The new table has no place yet, so there is none to report.
    std::vector<TablePlace> operator()(const AddTable&) const { return {}; }
    std::vector<TablePlace> operator()(const RemoveTable& edit) const {
      return {{edit.array, edit.index}};
    }
    // Every table between the two places changes its place.
    std::vector<TablePlace> operator()(const MoveTable& edit) const {
      // The range includes both ends whichever way the table moves: from 3 to 1 gives 1, 2 and 3.
      std::vector<TablePlace> places;
      for (std::size_t i = std::min(edit.from, edit.to); i <= std::max(edit.from, edit.to); ++i) {
        places.push_back({edit.array, i});
      }
      return places;
    }
    // A top-level key belongs to no table and gives an empty list.
    static std::vector<TablePlace> of(const ConfigKeyPath& key) {
      if (!key.array) return {};
      return {{*key.array, key.index}};
    }
  };
  return std::visit(Places{}, edit);
}

}  // namespace corvane
