/*
 * Checks configuration files and turns what the checker finds into printed lines and an exit
 * status. Both run functions gather diagnostics in one Findings, which prints as it goes and
 * remembers only the worst severities for the status. An organisation's file goes through
 * checkSystemFile first; when it is taken, its parsed form is lent to the check of the user's
 * file. firstConfigError does the same pairing but prints nothing and stops at the first error.
 */
#include "cli/CheckConfig.h"

#include <cstdio>
#include <variant>
#include <vector>

#include "config/ConfigCheck.h"
#include "config/SystemConfig.h"

namespace corvane {

namespace {

// Gathers over several print calls, so one error in either file decides the status of the whole
// run.
struct Findings {
  bool errors = false;
  bool warnings = false;

  void print(const std::vector<ConfigDiagnostic>& diagnostics) {
    for (const ConfigDiagnostic& diagnostic : diagnostics) {
      std::printf("%s\n", formatDiagnostic(diagnostic).c_str());
      (diagnostic.severity == ConfigDiagnostic::Severity::error ? errors : warnings) = true;
    }
  }

  // Errors outrank warnings: with both, the status is 1 even when `strict`, and 2 means warnings
  // alone.
  int status(bool strict) const {
    if (errors) return 1;
    return warnings && strict ? 2 : 0;
  }
};

/// The organisation's file as Corvane would take it: refused for who owns or may write it (said
/// here), then checked line by line as any configuration. Its configuration when it is taken.
std::optional<SystemConfig> checkSystemFile(const std::filesystem::path& file,
                                            const Applications& applications, Findings& found) {
  auto read = readSystemConfigFile(file);
  const ConfigCheckContext organisation{.organisation = true};
  if (auto* refused = std::get_if<ConfigError>(&read); refused && !refused->position().known()) {
    // Not a question of its text (cannot be read, owned or writable by others): the checker
    // would not see it.
    found.print(
        {{file, 0, 0, ConfigDiagnostic::Severity::error,
          "refused, so links are routed by each user's file alone: " + refused->description()}});
    // This test rests on the wording of the refusal: with no text to read, a second check would
    // add nothing. A refusal for owner or permissions goes on to have its text checked, yet still
    // yields no configuration.
    if (refused->description().starts_with("cannot be read")) return std::nullopt;
    found.print(checkConfigFile(file, applications, organisation));
    return std::nullopt;
  }
  // A refusal with a known position also arrives here, unprinted, because the checker reports
  // errors in the text itself.
  found.print(checkConfigFile(file, applications, organisation));
  if (auto* system = std::get_if<SystemConfig>(&read)) return std::move(*system);
  return std::nullopt;
}

}  // namespace

int runCheckConfig(const std::filesystem::path& file, bool strict,
                   const Applications& applications) {
  Findings found;
  std::optional<SystemConfig> organisation;
  if (const auto system = findSystemConfig()) {
    organisation = checkSystemFile(*system, applications, found);
  }
  // `beside` only points into `organisation`, which must outlive the check; null means the user's
  // file stands alone.
  const ConfigCheckContext beside{.beside = organisation ? &*organisation : nullptr};
  found.print(checkConfigFile(file, applications, beside));
  return found.status(strict);
}

int runCheckSystemConfig(const std::optional<std::filesystem::path>& file, bool strict,
                         const Applications& applications) {
  const std::optional<std::filesystem::path> chosen = file ? file : findSystemConfig();
  if (!chosen) {
    std::string where;
    for (const auto& candidate : systemConfigCandidates()) {
      where += (where.empty() ? "" : ", ") + candidate.string();
    }
    std::fprintf(stderr, "corvane: no organisation's configuration: none of %s exists\n",
                 where.c_str());
    return 1;
  }
  Findings found;
  checkSystemFile(*chosen, applications, found);
  return found.status(strict);
}

std::optional<std::string> firstConfigError(const std::filesystem::path& file,
                                            const Applications& applications) {
  auto organisation = readSystemConfig();
  // When the organisation's file was not taken, get_if gives null and the user's file is checked
  // alone; the organisation's own errors are not returned here.
  const ConfigCheckContext beside{.beside = std::get_if<SystemConfig>(&organisation)};
  for (const ConfigDiagnostic& diagnostic : checkConfigFile(file, applications, beside)) {
    if (diagnostic.severity == ConfigDiagnostic::Severity::error) {
      return formatDiagnostic(diagnostic);
    }
  }
  return std::nullopt;
}

}  // namespace corvane
