#include "config/ConfigLoader.h"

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
#include "config/TOMLParser.h"
#include "config/TOMLText.h"

namespace corvane {

namespace {

std::optional<std::filesystem::path> lookUpDefaultConfig() {
  const auto directory = resourceDirectory();
  if (directory.empty()) return std::nullopt;
  auto file = directory / "default.toml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::optional<std::filesystem::path>& defaultConfigStorage() {
  static std::optional<std::filesystem::path> url = lookUpDefaultConfig();
  return url;
}

// The settings of a first configuration; the same as the default document's, so that both
// behave alike whichever of them a first start writes.
constexpr std::string_view kHeader =
    R"(# Corvane configuration, written at its first start with the web browsers found on this
# machine. Corvane reads this file when it starts; a change takes effect at its next start.
# Each browser's `name` is its desktop file id: the file name of its .desktop entry without
# ".desktop" (see ~/.local/share/applications and /usr/share/applications).
# `corvane check-config` tells what is wrong with this file, line by line.

# Only browsers that are running take part.
useOnlyRunningBrowsers = false
# Remove utm_*, gclid, fbclid and similar tracking parameters from every link.
stripTrackingAttributes = true
# Remove the other tracking parameters of Corvane's list too (msclkid, mc_eid, igshid, ...).
stripListedTrackingParameters = true
# Open the link inside the redirects that mail and chat programs wrap links in (Outlook's
# Safe Links, Google's /url?q=, Facebook's l.php, Slack's redirects) instead of the redirect.
unwrapRedirects = true
# Ask the network where each link leads (one HEAD request) before choosing a browser.
expandShortenURLs = false
# A browser picked with Shift held in the picker stays pinned for this many seconds.
pinningSeconds = 300
# trace, debug, info, notice, warning, error or critical.
logLevel = "debug"

# The browsers, in the picker's order; `shortcut` is the key that picks one there.
)";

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
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return out;
}

/// A free key for a browser: a letter of its profile, else of its name, else of its id, else any
/// letter or digit;
/// always lower case, since an upper-case shortcut needs Shift, which pins.
std::optional<char> shortcutFor(const InstalledBrowser& browser, std::set<char>& taken) {
  std::string candidates = browser.profile.value_or(std::string()) + browser.name +
                           browser.desktopId.substr(browser.desktopId.rfind('.') + 1) +
                           "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const char c : candidates) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || !std::isalnum(byte)) continue;
    const char key = static_cast<char>(std::tolower(byte));
    if (taken.insert(key).second) return key;
  }
  return std::nullopt;
}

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

bool ConfigLoader::configExists() {
  std::error_code error;
  return std::filesystem::exists(configFilePath(), error);
}

std::variant<Config, ConfigError> ConfigLoader::readConfig() {
  const auto file = configFilePath();
  try {
    return TOMLParser::parseFile(file);
  } catch (const ConfigError& error) {
    return error;
  } catch (const std::exception& error) {
    return ConfigError(error.what(), {}, file);
  } catch (...) {
    return ConfigError("unknown error", {}, file);
  }
}

std::optional<Config> ConfigLoader::loadConfig() {
  auto read = readConfig();
  if (auto* config = std::get_if<Config>(&read)) return std::move(*config);
  Log::shared().log(std::string("Error loading config file: ") + std::get<ConfigError>(read).what(),
                    Log::Level::critical);
  return std::nullopt;
}

std::string ConfigLoader::configForInstalledBrowsers(
    const std::vector<InstalledBrowser>& installed) {
  return std::string(kHeader) + browserTables(installed) + std::string(kBrowserKeys);
}

std::string ConfigLoader::browserTables(const std::vector<InstalledBrowser>& installed) {
  std::string text;
  std::set<char> taken;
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

std::string ConfigLoader::firstConfigText(const std::vector<InstalledBrowser>& installed) {
  return installed.empty() ? defaultDocument() : configForInstalledBrowsers(installed);
}

std::variant<Config, ConfigError> ConfigLoader::firstConfig(
    const std::vector<InstalledBrowser>& installed) {
  try {
    return TOMLParser::parseText(firstConfigText(installed));
  } catch (const ConfigError& error) {
    return error;
  } catch (const std::exception& error) {
    return ConfigError(error.what(), {}, {});
  }
}

void ConfigLoader::createDefaultConfig(const std::vector<InstalledBrowser>& installed) {
  const auto destination = configFilePath();
  const std::string text = firstConfigText(installed);
  // For the user alone, whatever the umask: whoever can write the folder or the file decides
  // which program opens every link, and with which arguments.
  if (const auto error = createPrivateDirectories(destination.parent_path())) {
    throwErrno("Cannot create the folder of the configuration", destination.parent_path(), error);
  }
  if (const auto error = writeNewPrivateFile(destination, text)) {
    throwErrno("Cannot create the configuration", destination, error);
  }
}

}  // namespace corvane
