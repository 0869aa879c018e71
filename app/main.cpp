// corvane: started by the desktop with the links to open (Exec=corvane %U), or by the user
// with none. Answers the commands that are not links; links go to the service, which wires the
// core, the platform and, only when a window is needed, the UI.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LinkService.h"
#include "cli/CheckConfig.h"
#include "cli/CommandLine.h"
#include "cli/ConfigCommands.h"
#include "cli/Explain.h"
#include "cli/History.h"
#include "cli/ListBrowsers.h"
#include "cli/Settings.h"
#include "config/ConfigLoader.h"
#include "platform/linux/InstalledBrowsers.h"
#include "platform/linux/LinuxApplications.h"

namespace {

// What the user asked for, when it is not a link: answered before anything else happens (no
// configuration written, no agent started, no window).
std::optional<int> runCommand(const corvane::CommandLine& line) {
  using corvane::CommandLine;
  switch (line.command) {
    case CommandLine::Command::help:
      std::fputs(corvane::usageText().c_str(), stdout);
      return 0;
    case CommandLine::Command::version:
      std::printf("corvane %s\n", corvane::versionText().c_str());
      return 0;
    case CommandLine::Command::usageError:
      if (line.showUsage) {
        std::fprintf(stderr, "corvane: %s\n\n%s", line.error.c_str(), corvane::usageText().c_str());
      } else {
        std::fprintf(stderr, "corvane: %s (see corvane --help)\n", line.error.c_str());
      }
      return 2;
    case CommandLine::Command::explain:
      return corvane::runExplain(line);
    case CommandLine::Command::checkConfig: {
      const corvane::LinuxApplications applications;
      const auto file = line.file ? std::optional<std::filesystem::path>(*line.file) : std::nullopt;
      return line.system
                 ? corvane::runCheckSystemConfig(file, line.strict, applications)
                 : corvane::runCheckConfig(file.value_or(corvane::ConfigLoader::configFilePath()),
                                           line.strict, applications);
    }
    case CommandLine::Command::listBrowsers: {
      const corvane::LinuxApplications applications;
      const auto installed = corvane::xdg::installedWebBrowsers();
      if (installed.empty()) {
        // On standard error: the output of --toml stays something to paste.
        std::fputs(corvane::noBrowsersFoundText(corvane::xdg::applicationDirectories()).c_str(),
                   stderr);
        return 1;
      }
      std::fputs((line.toml ? corvane::listBrowsersToml(installed, applications)
                            : corvane::listBrowsersText(installed, applications))
                     .c_str(),
                 stdout);
      return 0;
    }
    case CommandLine::Command::remember:
      return corvane::runRemember(corvane::ConfigLoader::configFilePath(), line.links.front(),
                                  line.entry);
    case CommandLine::Command::configSet:
      return corvane::runConfigSet(corvane::ConfigLoader::configFilePath(), line.key, line.value);
    case CommandLine::Command::history:
      return corvane::runHistory(line.json);
    case CommandLine::Command::reopen:
      return corvane::runReopen(line.number, line.entry);
    case CommandLine::Command::route:
    case CommandLine::Command::settings:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;

  const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (auto status = runCommand(commandLine)) {
    std::fflush(stdout);
    return *status;
  }
  if (commandLine.command == CommandLine::Command::settings) return runSettings(argc, argv);
  LinkService service(argc, argv, commandLine.links);
  return service.run();
}
