/*
 * Locates, reads and writes the user's configuration, and composes the text of the first one.
 * Reading runs through `readConfig`, which parses the user's file alone or joined to the
 * organisation's and turns exceptions into a returned `ConfigError`; `loadConfig` wraps it and
 * adds the logging. For a first start, `firstConfigText` either copies the default document or
 * assembles the constant blocks below with `browserTables`; `createDefaultConfig` saves that text,
 * while `firstConfig` only decodes it. The mutable state shared between calls is the cached path
 * of the default document.
 */
#include "config/ConfigLoader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "Log.h"
#include "Paths.h"
#include "config/ConfigEdit.h"
#include "config/TOMLParser.h"
#include "config/TOMLText.h"

namespace corvane {

namespace {

std::optional<std::filesystem::path> lookUpDefaultConfig() {
  const auto directory = resourceDirectory();
  // Without this check an empty directory would give the relative path "default.toml", looked up
  // in the working directory.
  if (directory.empty()) return std::nullopt;
  auto file = directory / "default.toml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// The lookup runs on the first call and its result is kept, even when it is none. The setter for
// tests assigns through this same reference, so references that `defaultConfigPath` returned
// earlier see the new value too.
std::optional<std::filesystem::path>& defaultConfigStorage() {
  static std::optional<std::filesystem::path> url = lookUpDefaultConfig();
  return url;
}

// The settings of a first configuration; the same as the default document's, so that both
// behave alike whichever of them a first start writes.
constexpr std::string_view kIntro =
    R"(# Corvane configuration, written at its first start with the web browsers found on this
# machine. Corvane reads this file when it starts; a change takes effect at its next start.
# Each browser's `name` is its desktop file id: the file name of its .desktop entry without
# ".desktop" (see ~/.local/share/applications and /usr/share/applications).
# `corvane check-config` tells what is wrong with this file, line by line.
)";

struct FirstSetting {
  // Compared with the organisation's locked and set keys, so it must be spelled exactly as the key
  // in `text`.
  std::string_view key;
  /// Its comment and its line.
  std::string_view text;
};

// Entries are written in this order with nothing put between them, so each text must end with a
// line break. The size is explicit: a count larger than the list would leave entries with an empty
// key.
constexpr std::array<FirstSetting, 9> kSettings{{
    {"useOnlyRunningBrowsers",
     "# Only browsers that are running take part.\nuseOnlyRunningBrowsers = false\n"},
    {"useLastBrowser",
     "# What no rule decides opens in the browser whose window was in front last (as Corvane\n"
     "# Agent saw it), before the picker is shown.\nuseLastBrowser = false\n"},
    {"stripTrackingAttributes",
     "# Remove utm_*, gclid, fbclid and similar tracking parameters from every link.\n"
     "stripTrackingAttributes = true\n"},
    {"stripListedTrackingParameters",
     "# Remove the other tracking parameters of Corvane's list too (msclkid, mc_eid, igshid, "
     "...).\nstripListedTrackingParameters = true\n"},
    {"unwrapRedirects",
     "# Open the link inside the redirects that mail and chat programs wrap links in (Outlook's\n"
     "# Safe Links, Google's /url?q=, Facebook's l.php, Slack's redirects) instead of the "
     "redirect.\nunwrapRedirects = true\n"},
    {"expandShortenURLs",
     "# Ask the network where each link leads (one HEAD request) before choosing a browser.\n"
     "expandShortenURLs = false\n"},
    {"pinningSeconds",
     "# A browser picked with Shift held in the picker stays pinned for this many seconds.\n"
     "pinningSeconds = 300\n"},
    {"logLevel",
     "# trace, debug, info, notice, warning, error or critical.\nlogLevel = \"debug\"\n"},
    {"historyDays",
     "# Keep the links routed in the last this many days, for `corvane history` (0: none).\n"
     "historyDays = 7\n"},
}};

constexpr std::string_view kBrowsersHeading =
    "\n# The browsers, in the picker's order; `shortcut` is the key that picks one there.\n";

// A configuration without a `locked` list locks nothing; names must match whole and in case.
bool locks(const Config& config, std::string_view key) {
  return config.locked &&
         std::find(config.locked->begin(), config.locked->end(), key) != config.locked->end();
}

// One name gives "a", two give "a and b", three give "a, b and c": at i = 2 of 3, i + 1 equals the
// size, so " and " is chosen. No names give an empty text, which the caller avoids by checking
// first.
std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Every line here is blank or a comment, so the text can follow the last `[[browsers]]` table
// without adding a key to it.
constexpr std::string_view kBrowserKeys = R"(
# What each browser may have besides `name` and `shortcut`:
#
# domains = ["meet.google.com", "docs.google.com"]   # links whose host contains one of these
# apps = ["Slack"]                                    # links that come from these applications
# default = true                                      # opens what no other rule claims
# hidden = true                                       # left out of the picker, keeps its shortcut
# profile = "Work"                                   # the browser's profile, by the name it shows
# arguments = ["--new-window"]                        # passed before the link, after the profile
)";

/// A comment line: nothing in a display name may end the comment early.
std::string commentText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where plain char is signed, the bytes of a non-ASCII character are negative and would count
    // as below 0x20; the cast keeps such characters intact.
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return out;
}

/// A free key for a browser: a letter of its profile, else of its name, else of its id, else any
/// letter or digit;
/// always lower case, since an upper-case shortcut needs Shift, which pins.
std::optional<char> shortcutFor(const InstalledBrowser& browser, std::set<char>& taken) {
  // For "org.mozilla.firefox" the part after the last dot is "firefox". An id without a dot is
  // used whole, because npos + 1 wraps to 0.
  std::string candidates = browser.profile.value_or(std::string()) + browser.name +
                           browser.desktopId.substr(browser.desktopId.rfind('.') + 1) +
                           "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const char c : candidates) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || !std::isalnum(byte)) continue;
    const char key = static_cast<char>(std::tolower(byte));
    // The insertion tests and claims the key in one step. With "f" taken, "Firefox" gets "i": F
    // lowers to the taken "f", and the next letter is free.
    if (taken.insert(key).second) return key;
  }
  // Reached once all 36 letters and digits are taken; `browserTables` then writes the entry
  // without a shortcut.
  return std::nullopt;
}

// Must not return: `defaultDocument` dereferences its optional text right after the check that
// calls this.
[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& file,
                             std::error_code error) {
  throw std::filesystem::filesystem_error(what, file, error);
}

/// The bundled default document, byte for byte.
std::string defaultDocument() {
  const auto& source = ConfigLoader::defaultConfigPath();
  if (!source) {
    throw std::filesystem::filesystem_error(
        "The default configuration document is missing", resourceDirectory() / "default.toml",
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::error_code error;
  // The path was looked up once and kept, so the file may have gone or become unreadable since;
  // that is reported with the system's reason.
  auto text = readWholeFile(*source, &error);
  if (!text) throwErrno("Cannot read the default configuration", *source, error);
  return std::move(*text);
}

}  // namespace

std::filesystem::path ConfigLoader::configFilePath() {
  return homeDirectory() / ".config" / "corvane" / ".corvane.toml";
}

const std::optional<std::filesystem::path>& ConfigLoader::defaultConfigPath() {
  return defaultConfigStorage();
}

void ConfigLoader::setDefaultConfigURLForTesting(std::optional<std::filesystem::path> url) {
  defaultConfigStorage() = std::move(url);
}

// True for anything at that path, even a directory. An error during the lookup also gives false,
// so false does not prove that the path is free.
bool ConfigLoader::configExists() {
  std::error_code error;
  return std::filesystem::exists(configFilePath(), error);
}

std::variant<Config, ConfigError> ConfigLoader::readConfig(ConfigSources* sources) {
  const auto file = configFilePath();
  ConfigSources unused;
  // Lets the code below record its findings whether or not the caller asked for them. Earlier
  // contents are not cleared, so `sources` should arrive freshly constructed.
  ConfigSources& told = sources ? *sources : unused;
  try {
    auto organisation = readSystemConfig();
    if (auto* refused = std::get_if<ConfigError>(&organisation)) {
      told.systemRefused = std::move(*refused);
    } else if (auto* system = std::get_if<SystemConfig>(&organisation)) {
      // Beside an organisation's file the user's needs no browsers of its own.
      JoinedConfig joined =
          joinConfigs(*system, TOMLParser::parseFile(file, BrowsersKey::optional));
      // Set only after the user's file has parsed and joined; when that throws, `systemFile` stays
      // none although an organisation's file was read.
      told.systemFile = system->file;
      told.ignoredKeys = std::move(joined.ignoredKeys);
      return std::move(joined.config);
    }
    // Reached without an organisation's file and also after one was refused; here the user's file
    // is not given `BrowsersKey::optional`.
    return TOMLParser::parseFile(file);
  } catch (const ConfigError& error) {
    // Returned unchanged, which keeps the position; the handlers below have only the file to add.
    return error;
  } catch (const std::exception& error) {
    return ConfigError(error.what(), {}, file);
  } catch (...) {
    return ConfigError("unknown error", {}, file);
  }
}

std::optional<Config> ConfigLoader::loadConfig(ConfigSources* sources) {
  ConfigSources unused;
  ConfigSources& told = sources ? *sources : unused;
  // Passes `told` rather than `sources`, since the messages below are needed even when the caller
  // gave a null pointer.
  auto read = readConfig(&told);
  if (told.systemRefused) {
    Log::shared().log(systemConfigRefusal(*told.systemRefused), Log::Level::error);
  }
  // `readConfig` fills `ignoredKeys` only together with `systemFile`, which is why the dereference
  // in the message holds.
  for (const std::string& key : told.ignoredKeys) {
    Log::shared().log("Ignoring " + key + " in " + configFilePath().string() +
                          ": the organisation's configuration " + told.systemFile->string() +
                          " locks it",
                      Log::Level::warning);
  }
  if (auto* config = std::get_if<Config>(&read)) return std::move(*config);
  Log::shared().log(std::string("Error loading config file: ") + std::get<ConfigError>(read).what(),
                    Log::Level::critical);
  return std::nullopt;
}

std::string ConfigLoader::configForInstalledBrowsers(const std::vector<InstalledBrowser>& installed,
                                                     const SystemConfig* organisation) {
  std::string text(kIntro);
  if (organisation == nullptr) {
    text += "\n";
    for (const FirstSetting& setting : kSettings) text += setting.text;
    return text + std::string(kBrowsersHeading) + browserTables(installed) +
           std::string(kBrowserKeys);
  }
  // Only what the organisation's file does not say already: a copy of its values would hide
  // the organisation's later changes from this user.
  const Config& system = organisation->config;
  std::vector<std::string> set;
  std::vector<std::string> locked;
  std::string settings;
  for (const FirstSetting& setting : kSettings) {
    // Tested before `setsSetting`, so a key that is both locked and set is named once, among the
    // locked ones.
    if (locks(system, setting.key)) {
      locked.emplace_back(setting.key);
    } else if (setsSetting(system, setting.key)) {
      set.emplace_back(setting.key);
    } else {
      settings += setting.text;
    }
  }
  // These arrays are not in `kSettings`, so their locks are looked up separately.
  for (const std::string_view key : {"browsers", "rules", "rewrites"}) {
    if (locks(system, key)) locked.emplace_back(key);
  }
  // A path may contain a line break, which would end the comment and leave the rest to be read as
  // TOML; `commentText` prevents that.
  text += "#\n# Your organisation's configuration, " + commentText(organisation->file.string()) +
          ",\n# is read first: its rules and rewrites are tried before yours, its settings hold "
          "where\n# this file sets none, and its browsers follow yours in the picker.\n";
  if (!set.empty()) text += "# It sets " + joinedNames(set) + ".\n";
  if (!locked.empty()) {
    text += "# It locks " + joinedNames(locked) + ": this file cannot change them.\n";
  }
  // The settings must come before the first `[[browsers]]` header: in TOML, a key after a header
  // belongs to that table.
  text += "\n" + settings;
  std::set<char> taken;
  std::set<std::string> theirs;
  for (const Browser& browser : system.browsers) {
    theirs.insert(browser.entryKey());
    // Only one-character shortcuts are reserved, in lower case because `shortcutFor` compares
    // lower-case keys: an organisation's "F" keeps "f" from being given out.
    if (browser.shortcut && browser.shortcut->size() == 1) {
      taken.insert(
          static_cast<char>(std::tolower(static_cast<unsigned char>((*browser.shortcut)[0]))));
    }
  }
  std::vector<InstalledBrowser> mine;
  // With `browsers` locked, `mine` stays empty and no table is written, though the heading and the
  // list of keys still are.
  if (!locks(system, "browsers")) {
    for (const InstalledBrowser& browser : installed) {
      // Must have the form that `entryKey()` returns, or a browser the organisation already lists
      // would be added again. Id "firefox" with profile "Work" gives "firefox/Work".
      const std::string key =
          browser.desktopId + (browser.profile ? "/" + *browser.profile : std::string());
      if (!theirs.contains(key)) mine.push_back(browser);
    }
  }
  return text + std::string(kBrowsersHeading) + browserTables(mine, std::move(taken)) +
         std::string(kBrowserKeys);
}

// `taken` is a copy that `shortcutFor` extends with each key it hands out; this keeps the
// shortcuts distinct within one call and leaves the caller's set alone.
std::string ConfigLoader::browserTables(const std::vector<InstalledBrowser>& installed,
                                        std::set<char> taken) {
  std::string text;
  for (const auto& browser : installed) {
    text += "\n# " + commentText(browser.name) +
            (browser.profile ? ", " + commentText(*browser.profile) : std::string()) +
            "\n[[browsers]]\nname = " + tomlString(browser.desktopId) + "\n";
    if (browser.profile) text += "profile = " + tomlString(*browser.profile) + "\n";
    if (const auto key = shortcutFor(browser, taken)) {
      text += "shortcut = " + tomlString(std::string(1, *key)) + "\n";
    }
  }
  return text;
}

std::string ConfigLoader::firstConfigText(const std::vector<InstalledBrowser>& installed,
                                          const SystemConfig* organisation) {
  // An organisation's file takes precedence over the empty-list case: even with no browsers found,
  // the default document is not used beside it.
  if (organisation != nullptr) return configForInstalledBrowsers(installed, organisation);
  return installed.empty() ? defaultDocument() : configForInstalledBrowsers(installed);
}

std::variant<Config, ConfigError> ConfigLoader::firstConfig(
    const std::vector<InstalledBrowser>& installed, const SystemConfig* organisation) {
  try {
    const std::string text = firstConfigText(installed, organisation);
    if (organisation == nullptr) return TOMLParser::parseText(text);
    return joinConfigs(*organisation, TOMLParser::parseFileText(text, {}, BrowsersKey::optional))
        .config;
  } catch (const ConfigError& error) {
    return error;
  } catch (const std::exception& error) {
    // Also catches the `filesystem_error` of a default document that is missing or unreadable.
    return ConfigError(error.what(), {}, {});
  }
}

void ConfigLoader::createDefaultConfig(const std::vector<InstalledBrowser>& installed,
                                       const SystemConfig* organisation) {
  const auto destination = configFilePath();
  // Composed before anything is created, so a failure to read the default document leaves no new
  // folder behind.
  const std::string text = firstConfigText(installed, organisation);
  // For the user alone, whatever the umask: whoever can write the folder or the file decides
  // which program opens every link, and with which arguments.
  if (const auto error = createPrivateDirectories(destination.parent_path())) {
    throwErrno("Cannot create the folder of the configuration", destination.parent_path(), error);
  }
  // No `configExists` check comes first; a document that is already there is reported through this
  // error.
  if (const auto error = writeNewPrivateFile(destination, text)) {
    throwErrno("Cannot create the configuration", destination, error);
  }
}

}  // namespace corvane
