#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class Applications;
class ApplicationStarter;

/// One configured browser, as decoded from a `[[browsers]]` table.
struct Browser {
  /// The browser's desktop file id without ".desktop" (e.g. "firefox-esr").
  std::string name;
  std::optional<std::string> shortcut;
  std::optional<std::vector<std::string>> domains;
  /// Link patterns (url/LinkPattern.h), tried after `domains` in the same step.
  std::optional<std::vector<std::string>> urls;
  std::optional<std::vector<std::string>> apps;
  /// Workspaces (virtual desktops), by number or name: links opened on one of them open here.
  std::optional<std::vector<std::string>> workspaces;
  /// The configuration key is `default`, a C++ keyword.
  std::optional<bool> isDefault;
  std::optional<bool> hidden;
  std::optional<std::vector<std::string>> arguments;
  /// The browser profile's name as the browser shows it ("Work"); its option goes before
  /// `arguments`.
  std::optional<std::string> profile;
  /// Opens links in a private window, with the option of the browser's family (the key is
  /// `private`, a C++ keyword).
  std::optional<bool> privateWindow;

  bool operator==(const Browser&) const = default;

  /// `name` + ".desktop".
  std::string appFileName() const;
  /// The desktop entry file found for `name` by the XDG desktop-file-id lookup.
  std::optional<std::filesystem::path> entryPath(const Applications& applications) const;
  bool isInstalled(const Applications& applications) const;
  /// What the pin stores for this entry: `name`, or "name/profile" for an entry with a
  /// profile. A desktop file id never holds '/', so the two forms cannot be confused.
  std::string entryKey() const;
  /// `name`, or "name (profile)": how logs and `explain` tell two entries of one id apart.
  std::string displayName() const;

  /// Hands `link` to this browser's application with `arguments`; then, with
  /// `quitAfterwards`, ends Corvane. Does nothing when the entry cannot be found.
  void open(const std::string& link, bool quitAfterwards, const Applications& applications,
            ApplicationStarter& starter) const;
};

/// One `[[rules]]` table: conditions that must all hold, and what then happens to the link.
struct ConfiguredRule {
  /// Where the rule is in its file's `rules` array, for the log and `explain` ("rules[2]").
  std::size_t index = 0;
  /// The conditions: the source application (as `apps`), link patterns, domains.
  std::optional<std::vector<std::string>> from;
  std::optional<std::vector<std::string>> urls;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::vector<std::string>> workspaces;
  /// The outcome: an entry by `name` (with `profile` among entries of one name), or the picker.
  std::optional<std::string> browser;
  std::optional<std::string> profile;
  std::optional<bool> ask;
  /// Options for the entry it chooses: a private window, and arguments after the entry's.
  std::optional<bool> privateWindow;
  std::optional<std::vector<std::string>> arguments;
  /// The organisation's file the rule comes from; empty for the user's own.
  std::string file = {};

  bool operator==(const ConfiguredRule&) const = default;

  bool hasCondition() const { return from || urls || domains || workspaces; }
  /// "rules[N]", or "rules[N] in FILE" for the organisation's.
  std::string label() const {
    return "rules[" + std::to_string(index) + "]" + (file.empty() ? "" : " in " + file);
  }
};

/// One `[[rewrites]]` table: links matching `match` become `replace` before any rule sees them.
struct ConfiguredRewrite {
  /// Where the rewrite is in its file's `rewrites` array ("rewrites[1]").
  std::size_t index = 0;
  /// A link pattern (url/LinkPattern.h).
  std::string match;
  /// The new link: as it stands for a glob; for "re:", with "$1".. the expression's groups.
  std::string replace;
  /// The organisation's file the rewrite comes from; empty for the user's own.
  std::string file = {};

  bool operator==(const ConfiguredRewrite&) const = default;

  /// "rewrites[N]", or "rewrites[N] in FILE" for the organisation's.
  std::string label() const {
    return "rewrites[" + std::to_string(index) + "]" + (file.empty() ? "" : " in " + file);
  }
};

/// The decoded configuration document; immutable after decoding.
struct Config {
  std::vector<Browser> browsers;
  /// Tried before the rules of the entries, in file order.
  std::vector<ConfiguredRule> rules;
  /// Tried in file order on each link, each at most once, before any rule.
  std::vector<ConfiguredRewrite> rewrites;
  std::optional<bool> useOnlyRunningBrowsers;
  /// What no rule before decides opens in the configured browser in front last.
  std::optional<bool> useLastBrowser;
  std::optional<bool> stripTrackingAttributes;
  std::optional<bool> expandShortenURLs;
  /// Opens the link inside a known redirect wrapper instead of the wrapper.
  std::optional<bool> unwrapRedirects;
  /// Removes the tracking parameters of data/tracking-parameters.txt too.
  std::optional<bool> stripListedTrackingParameters;
  std::optional<std::int64_t> pinningSeconds;
  std::optional<std::string> logLevel;
  /// How many days routed links are kept for `corvane history`; 0 keeps none (default 7).
  std::optional<std::int64_t> historyDays;
  /// What users may not change (setting names, "browsers", "rules", "rewrites"); read from
  /// the organisation's file only.
  std::optional<std::vector<std::string>> locked;

  bool operator==(const Config&) const = default;
};

}  // namespace corvane
