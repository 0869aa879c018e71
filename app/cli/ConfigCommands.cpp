/*
 * Carries out the two commands that edit the configuration file from a terminal. Each leaves
 * reading and writing the file to the code it calls, then turns the outcome into one printed line
 * and an exit status: 0 when the file now says what was asked, 1 when the change was refused or
 * the file failed, 2 when an argument names no entry or gives an unusable value. A change that was
 * made is also logged; a refusal or a request that changes nothing is only printed.
 */
#include "cli/ConfigCommands.h"

#include <cstdio>

#include "Log.h"
#include "config/ConfigCheck.h"
#include "config/ConfigEdit.h"
#include "config/ConfigTextEditor.h"
#include "config/ConfigWriter.h"
#include "config/Remember.h"
#include "config/SystemConfig.h"

namespace corvane {
namespace {

/// As check-config prints a problem: FILE:LINE:COLUMN: error: message.
void printError(const ConfigEditError& error) {
  const ConfigDiagnostic diagnostic{error.file, error.position.line, error.position.column,
                                    ConfigDiagnostic::Severity::error, error.description};
  std::fprintf(stderr, "%s\n", formatDiagnostic(diagnostic).c_str());
}

/// A change Corvane made to the user's file goes into the log too, for whoever wonders later
/// where a line came from.
void logChange(const std::string& message) {
  Log::shared().log(message, Log::Level::notice);
  Log::shared().flush();
}

}  // namespace

int runRemember(const std::filesystem::path& file, const std::string& link,
                const std::string& entry) {
  auto result = rememberInFile(file, link, LinkForm::received, entry);
  if (const auto* error = std::get_if<ConfigEditError>(&result)) {
    printError(*error);
    return 1;
  }
  const RememberOutcome& outcome = std::get<RememberOutcome>(result);
  using Kind = RememberOutcome::Kind;
  switch (outcome.kind) {
    case Kind::added:
      // Only a real addition is logged; it then falls through to share the printing and the status
      // 0 of an entry that already takes the link.
      logChange("remember: " + outcome.message);
      [[fallthrough]];
    case Kind::alreadyThere:
      std::printf("%s\n", outcome.message.c_str());
      return 0;
    case Kind::claimed:
    case Kind::refusedHost:
      std::fprintf(stderr, "corvane: %s\n", outcome.message.c_str());
      return 1;
    case Kind::noSuchEntry:
      std::fprintf(stderr, "corvane: %s\n", outcome.message.c_str());
      return 2;
  }
  // Reached only if kind holds none of the values above. The switch has no default, so a compiler
  // can warn when a new kind is left out.
  return 1;
}

int runConfigSet(const std::filesystem::path& file, const std::string& key,
                 const std::string& value) {
  // Holds either the typed value or the reason there is none. This comes before the writer exists,
  // so a bad value ends the command without touching the file.
  const auto parsed = settingValue(key, value);
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "corvane: %s (see corvane --help)\n", why->c_str());
    return 2;
  }
  const SetKey edit{ConfigKeyPath::setting(key), std::get<ConfigValue>(parsed)};
  bool already = false;
  ConfigWriter writer(file, userFileBrowsersKey());
  // Decided on what the file holds under the lock, so "already" is about the text it replaces.
  const auto error = writer.update([&](const Config& now) -> std::optional<ConfigEdit> {
    // Tries the edit on the current configuration: if historyDays is 7 and 7 is asked for, the
    // result equals now and nullopt leaves nothing to write. If the trial fails, already stays
    // false and the edit still goes to the writer.
    const auto after = applyEdit(now, edit);
    already = std::holds_alternative<Config>(after) && std::get<Config>(after) == now;
    if (already) return std::nullopt;
    return edit;
  });
  if (error) {
    printError(*error);
    return 1;
  }
  const std::string setting = key + " = " + tomlValue(edit.value);
  if (already) {
    std::printf("%s already: nothing was changed.\n", setting.c_str());
    return 0;
  }
  const std::string message = "Set " + setting + " in " + file.string() + ".";
  logChange("config set: " + message);
  std::printf("%s\n", message.c_str());
  return 0;
}

}  // namespace corvane
