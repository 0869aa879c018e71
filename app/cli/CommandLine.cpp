/*
 * Turns the argument list, without the program's name, into one CommandLine value; it neither
 * prints nor exits, so help and usage errors are results like any other. The first word picks a
 * command's parser, and with no command word the arguments are links to route. Parsers scan from
 * left to right and return at the first help option or mistake, whichever comes first. remember,
 * config and settings share operands() for their options; the other commands scan for themselves,
 * and of those only explain accepts "--". Links for routing and explain pass through
 * linkFromArgument, which looks at the file system.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

#include "config/ConfigEdit.h"

namespace corvane {
namespace {

// Set by the build (CORVANE_BUILD_VERSION: the commit, or a build number given at configure time).
#ifndef CORVANE_BUILD_VERSION
#define CORVANE_BUILD_VERSION "Unknown"
#endif

// Leaves showUsage false, so just the reason is given; a caller that wants the usage after it sets
// the flag on the result.
CommandLine usageError(std::string reason) {
  CommandLine line;
  line.command = CommandLine::Command::usageError;
  line.error = std::move(reason);
  return line;
}

bool isHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h";
}

// A word with no scheme, no dot and no slash ("help", "firefox") names no site and no file
// here: a browser would only search the web for it, which is not what the user typed it for.
bool isBareWord(std::string_view link) {
  return link.find_first_of(":./") == std::string_view::npos;
}

// Starts at 1 because arguments[0] is the command word itself, "explain" or "--dry-run". Options
// and the link may come in any order, but exactly one link must remain.
CommandLine parseExplain(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.command = CommandLine::Command::explain;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Before "--" any word with a leading dash counts as an option, a lone "-" too. After it the
    // same word lands in the branch below, which refuses it as a link.
    const bool option = !optionsEnded && !argument.empty() && argument.front() == '-';
    if (!option) {
      if (!argument.empty() && argument.front() == '-') {
        return usageError("a link never starts with -: " + argument);
      }
      if (argument.empty()) return usageError("an empty argument is not a link");
      if (!line.links.empty()) return usageError("explain takes one link");
      line.links.push_back(linkFromArgument(argument));
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (isHelp(argument)) {
      line.command = CommandLine::Command::help;
      return line;
    } else if (argument == "--no-expand") {
      line.noExpand = true;
    } else if (argument == "--json") {
      line.json = true;
    } else if (argument == "--from" || argument.starts_with("--from=")) {
      std::string id;
      if (argument == "--from") {
        // The increment steps onto the id, so the loop does not take it for the link next. The id
        // is used even when it begins with a dash.
        if (++i == arguments.size()) return usageError("--from needs a desktop file id");
        id = arguments[i];
      } else {
        // 7 is the length of "--from=".
        id = argument.substr(7);
      }
      // Both forms of the id are accepted: "org.example.Mail.desktop" loses its last 8 characters
      // and becomes "org.example.Mail". The test for emptiness comes after the cut, so ".desktop"
      // alone is refused as well.
      if (id.ends_with(".desktop")) id.resize(id.size() - 8);
      if (id.empty()) return usageError("--from needs a desktop file id");
      line.from = id;
    } else {
      return usageError("unknown option " + argument + " for explain");
    }
  }
  if (line.links.empty()) return usageError("explain needs a link");
  return line;
}

// `file` stays unset when none is typed, leaving the default to whoever runs the command; with
// --system it names the organisation's file instead of the user's.
CommandLine parseCheckConfig(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.command = CommandLine::Command::checkConfig;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      line.command = CommandLine::Command::help;
      return line;
    }
    if (argument == "--strict") {
      line.strict = true;
    } else if (argument == "--system") {
      line.system = true;
    } else if (!argument.empty() && argument.front() == '-') {
      return usageError("unknown option " + argument + " for check-config");
    } else if (argument.empty() || line.file) {
      // Reached by a second file or by an empty argument, which would otherwise become an empty
      // path.
      return usageError("check-config takes one file");
    } else {
      line.file = argument;
    }
  }
  return line;
}

CommandLine parseListBrowsers(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.command = CommandLine::Command::listBrowsers;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      line.command = CommandLine::Command::help;
      return line;
    }
    if (argument == "--toml") {
      line.toml = true;
    } else {
      return usageError("unknown argument " + argument + " for list-browsers");
    }
  }
  return line;
}

// A negative number is no option but a value, which the setting refuses saying why.
bool looksLikeOption(std::string_view argument) {
  // "-5" passes as a value and so does a lone "-", while "-x" and "--strict" are options. The cast
  // is needed because isdigit is undefined for negative char values.
  return argument.size() > 1 && argument.front() == '-' &&
         std::isdigit(static_cast<unsigned char>(argument[1])) == 0;
}

/// The words of a command after its name, or the command line to give instead: help, or a
/// usage error for an unknown option. "--" ends the options.
std::variant<std::vector<std::string>, CommandLine> operands(
    const std::vector<std::string>& arguments, std::size_t first, std::string_view command) {
  // Knows no options but help, so a command that uses this function refuses every other one. Only
  // the first "--" is dropped; a later one is kept as a word.
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && isHelp(argument)) {
      CommandLine line;
      line.command = CommandLine::Command::help;
      return line;
    } else if (!optionsEnded && looksLikeOption(argument)) {
      return usageError("unknown option " + argument + " for " + std::string(command));
    } else {
      words.push_back(argument);
    }
  }
  return words;
}

// A host typed alone ("example.com", "example.com/path") is taken as an https link; text with
// a scheme of its own ("mailto:...", "https://...") as it is.
std::string linkForRemember(const std::string& argument) {
  if (argument.find("://") != std::string::npos) return argument;
  const auto colon = argument.find(':');
  if (colon != std::string::npos && argument.find_first_of("./") > colon) return argument;
  return "https://" + argument;
}

CommandLine parseRemember(const std::vector<std::string>& arguments) {
  auto parsed = operands(arguments, 1, "remember");
  // The variant holds a finished command line when operands met help or an unknown option; it is
  // passed on untouched.
  if (auto* line = std::get_if<CommandLine>(&parsed)) return *line;
  const auto& words = std::get<std::vector<std::string>>(parsed);
  if (words.size() != 2) return usageError("remember takes a link and an entry: LINK BROWSER");
  // operands lets dashes through after "--", and also "-" and "-5", so the link is tested again
  // here.
  if (words[0].empty() || words[0].front() == '-') {
    return usageError("remember needs a link, which never starts with - or is empty");
  }
  if (words[1].empty()) return usageError("remember needs the entry's name (or name/profile)");
  CommandLine line;
  line.command = CommandLine::Command::remember;
  line.links.push_back(linkForRemember(words[0]));
  line.entry = words[1];
  return line;
}

CommandLine parseConfig(const std::vector<std::string>& arguments) {
  auto parsed = operands(arguments, 1, "config");
  if (auto* line = std::get_if<CommandLine>(&parsed)) return *line;
  const auto& words = std::get<std::vector<std::string>>(parsed);
  if (words.empty() || words.front() != "set") {
    return usageError("config takes set KEY VALUE");
  }
  if (words.size() != 3) return usageError("config set takes a setting and its value: KEY VALUE");
  // The value is tried now so that a bad one becomes a usage error with the setting's own reason.
  // Only the typed text is kept in the result, so whoever applies the setting has to convert it
  // again.
  const auto value = settingValue(words[1], words[2]);
  if (const auto* why = std::get_if<std::string>(&value)) return usageError(*why);
  CommandLine line;
  line.command = CommandLine::Command::configSet;
  line.key = words[1];
  line.value = words[2];
  return line;
}

// Takes no words at all: anything except --json and help is refused.
CommandLine parseHistory(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.command = CommandLine::Command::history;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      line.command = CommandLine::Command::help;
      return line;
    }
    if (argument != "--json") return usageError("unknown argument " + argument + " for history");
    line.json = true;
  }
  return line;
}

CommandLine parseReopen(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.command = CommandLine::Command::reopen;
  // Kept as text until the scan is over, so that the message about a bad number can quote what was
  // typed.
  std::optional<std::string> number;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (isHelp(argument)) {
      line.command = CommandLine::Command::help;
      return line;
    }
    if (argument == "--in") {
      // The bounds test must come first, as it guards the read of the next argument. The name
      // itself may start with a dash, and a repeated --in replaces the earlier entry.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return usageError("reopen --in needs the entry's name (or name/profile)");
      }
      line.entry = arguments[++i];
    } else if (!number && !argument.empty() && argument.front() != '-') {
      // A second number, or one with a minus sign, falls through to the usage error below.
      number = argument;
    } else {
      return usageError("reopen takes a number of corvane history and --in BROWSER");
    }
  }
  if (!number || line.entry.empty()) {
    return usageError("reopen takes a number of corvane history and --in BROWSER");
  }
  const char* end = number->data() + number->size();
  // from_chars skips no spaces and takes no plus sign, and it stops at the first character that is
  // no digit. "12x" therefore leaves `stop` short of `end`, a number too large for 64 bits sets
  // `error`, and "0" parses but is refused by the last test.
  const auto [stop, error] = std::from_chars(number->data(), end, line.number);
  if (error != std::errc() || stop != end || line.number <= 0) {
    return usageError("reopen takes the number corvane history shows, not \"" + *number + "\"");
  }
  return line;
}

CommandLine parseSettings(const std::vector<std::string>& arguments) {
  auto parsed = operands(arguments, 1, "settings");
  if (auto* line = std::get_if<CommandLine>(&parsed)) return *line;
  // Words after "--" count too, so "settings -- x" is refused like "settings x".
  if (!std::get<std::vector<std::string>>(parsed).empty()) {
    return usageError("settings takes no arguments");
  }
  CommandLine line;
  line.command = CommandLine::Command::settings;
  return line;
}

}  // namespace

// A command is recognised only as the first argument, and before any file of that name: "history"
// is the command, while "./history" is a path. Without arguments the result is the default
// command, route, with no links.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == "history") return parseHistory(arguments);
  if (!arguments.empty() && arguments.front() == "reopen") return parseReopen(arguments);
  if (!arguments.empty() && (arguments.front() == "explain" || arguments.front() == "--dry-run")) {
    return parseExplain(arguments);
  }
  if (!arguments.empty() && arguments.front() == "check-config") return parseCheckConfig(arguments);
  if (!arguments.empty() && arguments.front() == "list-browsers") {
    return parseListBrowsers(arguments);
  }
  if (!arguments.empty() && arguments.front() == "remember") return parseRemember(arguments);
  if (!arguments.empty() && arguments.front() == "config") return parseConfig(arguments);
  if (!arguments.empty() && arguments.front() == "settings") return parseSettings(arguments);
  CommandLine line;
  // Options end at "--", as with any command; what follows is links only.
  const auto endOfOptions = std::find(arguments.begin(), arguments.end(), "--");
  // A pass of its own, ahead of the links, so help or the version wins wherever it stands before
  // "--": "--bogus --help" gives help, not an error about --bogus. When there is no "--",
  // endOfOptions is the end of the list and every argument is looked at.
  for (auto argument = arguments.begin(); argument != endOfOptions; ++argument) {
    if (isHelp(*argument)) {
      line.command = CommandLine::Command::help;
      return line;
    }
    if (*argument == "--version") {
      line.command = CommandLine::Command::version;
      return line;
    }
  }
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const std::string& argument = *it;
    // Skips just the first "--"; another one after it starts with a dash and is refused as a link.
    if (it == endOfOptions) continue;
    // A link never starts with '-': a browser would take it for one of its options, and after
    // "--" too.
    if (!argument.empty() && argument.front() == '-') {
      // Without "--" no iterator lies beyond endOfOptions, so the message speaks of an unknown
      // option.
      return usageError(it > endOfOptions ? "a link never starts with -: " + argument
                                          : "unknown option " + argument);
    }
    // Empty arguments are dropped here, whereas explain refuses them. If nothing else was given,
    // `links` ends up empty.
    if (argument.empty()) continue;
    const std::string link = linkFromArgument(argument);
    if (isBareWord(link)) {
      CommandLine refused = usageError(
          "\"" + argument +
          "\" is not a link: a link has a scheme (https://...) or a dot in its host name");
      refused.showUsage = true;
      return refused;
    }
    line.links.push_back(link);
  }
  return line;
}

// Written by hand, apart from the parsers above: a new option, setting or exit status has to be
// added here as well.
std::string usageText() {
  return "Usage: corvane [LINK...]\n"
         "       corvane explain [--no-expand] [--from DESKTOP-ID] [--json] LINK\n"
         "       corvane check-config [--strict] [--system] [FILE]\n"
         "       corvane list-browsers [--toml]\n"
         "       corvane remember LINK BROWSER\n"
         "       corvane config set KEY VALUE\n"
         "       corvane history [--json]\n"
         "       corvane reopen N --in BROWSER\n"
         "       corvane settings\n"
         "\n"
         "Opens each LINK in the browser that a rule of the configuration chooses, or shows\n"
         "the picker; without a link, shows the main window.\n"
         "\n"
         "Commands:\n"
         "  explain LINK       where LINK would go, and why: every step of the routing,\n"
         "                     without opening anything (also: --dry-run LINK)\n"
         "      --no-expand    do not ask the network where a short link leads\n"
         "      --from ID      the link comes from the application with this desktop file id\n"
         "      --json         print one JSON document\n"
         "                     exit status: 0 a rule decides, 3 the picker, 1 an error\n"
         "  check-config       check the configuration (default: ~/.config/corvane/.corvane.toml)\n"
         "      --strict       exit 2 when there are warnings\n"
         "      --system       check the organisation's file alone (default: the first\n"
         "                     corvane/corvane.toml in $XDG_CONFIG_DIRS)\n"
         "  list-browsers      the installed browsers (desktop id, name, family) and their\n"
         "                     profiles\n"
         "      --toml         print them as [[browsers]] entries to paste into the\n"
         "                     configuration, one per profile\n"
         "  remember LINK BROWSER\n"
         "                     add LINK's host to the domains of the entry BROWSER (its\n"
         "                     name, or name/profile), so its links open there without the\n"
         "                     picker; exit 1 when an earlier rule takes them, or the host is\n"
         "                     too wide a rule (an IP address, localhost, a public suffix)\n"
         "  config set KEY VALUE\n"
         "                     set a setting in the configuration, keeping its comments:\n"
         "                     useOnlyRunningBrowsers, stripTrackingAttributes,\n"
         "                     stripListedTrackingParameters, unwrapRedirects,\n"
         "                     expandShortenURLs (true or false), pinningSeconds (seconds),\n"
         "                     logLevel (trace, debug, info, notice, warning, error,\n"
         "                     critical), historyDays (days)\n"
         "  history            the links routed in the last historyDays days, newest first:\n"
         "                     where each went and what decided\n"
         "      --json         print one JSON document\n"
         "  reopen N --in BROWSER\n"
         "                     open the link numbered N in corvane history again, in the\n"
         "                     entry BROWSER (its name, or name/profile)\n"
         "  settings           the settings window: the settings, browsers and rules,\n"
         "                     each change saved at once, and a field to try a link\n"
         "\n"
         "Options:\n"
         "  -h, --help         print this help\n"
         "  --version          print the version\n";
}

// CORVANE_VERSION gets no fallback in this file, unlike the build version, so it must be defined
// for the code to compile. Without a build version the text ends in "Unknown".
std::string versionText() {
  return std::string(CORVANE_VERSION) + " - " + CORVANE_BUILD_VERSION;
}

// A path given on the command line is handed on as a file URI, since the running instance
// that receives it may have another working directory.
std::string linkFromArgument(const std::string& argument) {
  const auto colon = argument.find(':');
  const bool hasScheme =
      colon != std::string::npos && colon > 0 &&
      argument.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") >= colon;
  if (hasScheme) return argument;
  std::error_code error;
  // Text that names no existing file comes back as typed, and so does a path that cannot be
  // examined, since the error code keeps exists from throwing.
  if (!std::filesystem::exists(argument, error)) return argument;
  // Normalising works on the text alone, dropping "." and ".." without following symbolic links.
  const auto absolute = std::filesystem::absolute(argument, error).lexically_normal();
  std::string uri = "file://";
  // Works byte by byte, so a UTF-8 letter becomes several escapes. Unsigned matters twice: isalnum
  // needs a value that is not negative, and %02X must print two digits.
  for (unsigned char c : absolute.string()) {
    // Slashes stay as separators, but "#", "?" and "%" are escaped, or they would start a
    // fragment, a query or an escape: "a b#1.html" becomes "a%20b%231.html".
    if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace corvane
