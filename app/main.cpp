// corvane: started by the desktop with the links to open (Exec=corvane %U), or by the user
// with none. Wires the core, the platform and, only when a window is needed, the UI.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "AppState.h"
#include "Log.h"
#include "cli/CheckConfig.h"
#include "cli/CommandLine.h"
#include "cli/Explain.h"
#include "cli/ListBrowsers.h"
#include "config/BrowsersModel.h"
#include "config/ConfigLoader.h"
#include "platform/GLibDispatcher.h"
#include "platform/ResolverModule.h"
#include "platform/RuntimeDirectory.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UiLibrary.h"
#include "platform/UserNotice.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/InstalledBrowsers.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/LinuxWorkspace.h"
#include "routing/LinkRouter.h"
#include "storage/KeptLinks.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"

namespace {

using corvane::Log;

void critical(const std::string& message) {
  Log::shared().log(message, Log::Level::critical);
}

std::optional<corvane::Config> bootstrapConfig() {
  using corvane::ConfigLoader;
  if (auto config = ConfigLoader::loadConfig()) return config;
  if (ConfigLoader::configExists()) {
    critical("Exiting: Config cannot be loaded");
    return std::nullopt;
  }
  critical("No config -> generate default one");
  // The browsers of this machine, or the bundled default when none is found; only a first
  // start pays for reading every desktop entry.
  const auto installed = corvane::xdg::installedWebBrowsers();
  try {
    ConfigLoader::createDefaultConfig(installed);
  } catch (const std::filesystem::filesystem_error& error) {
    // Another launch wrote it meanwhile: that one is read below. Any other failure (a
    // read-only home, a full disk) costs the saving, not the link: routing goes on with the
    // first configuration held in memory, and the user hears why it was not kept.
    if (error.code() != std::errc::file_exists) {
      auto inMemory = ConfigLoader::firstConfig(installed);
      if (auto* config = std::get_if<corvane::Config>(&inMemory)) {
        const std::string problem = "The default configuration could not be saved to " +
                                    ConfigLoader::configFileURL().string() + ": " +
                                    error.code().message() +
                                    "; links are routed with it until it can be saved";
        Log::shared().log(problem, Log::Level::error);
        corvane::warnUserOnce("unsaved-configuration", "Corvane could not save its configuration",
                              problem);
        return std::move(*config);
      }
      critical(std::string("Exiting: Failed to copy default config: ") + error.what());
      return std::nullopt;
    }
  } catch (const std::exception& error) {
    critical(std::string("Exiting: Failed to copy default config: ") + error.what());
    return std::nullopt;
  }
  // Where it went, for whoever looks for it: a file whose name starts with a dot, which a
  // plain `ls` of its folder does not show.
  Log::shared().log("Wrote the first configuration to " + ConfigLoader::configFileURL().string(),
                    Log::Level::notice);
  auto config = ConfigLoader::loadConfig();
  if (!config) critical("Exiting: Config cannot be loaded");
  return config;
}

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
      corvane::LinuxWorkspace workspace;
      const std::filesystem::path file =
          line.file ? std::filesystem::path(*line.file) : corvane::ConfigLoader::configFileURL();
      return corvane::runCheckConfig(file, line.strict, workspace);
    }
    case CommandLine::Command::listBrowsers: {
      const corvane::LinuxWorkspace workspace;
      const auto installed = corvane::xdg::installedWebBrowsers();
      if (installed.empty()) {
        // On standard error: the output of --toml stays something to paste.
        std::fputs(corvane::noBrowsersFoundText(corvane::xdg::applicationDirectories()).c_str(),
                   stderr);
        return 1;
      }
      std::fputs((line.toml ? corvane::listBrowsersToml(installed, workspace)
                            : corvane::listBrowsersText(installed, workspace))
                     .c_str(),
                 stdout);
      return 0;
    }
    case CommandLine::Command::route:
      return std::nullopt;
  }
  return std::nullopt;
}

// The first link this process was started with, for telling the user which one was lost.
std::optional<std::string> firstLink(const std::vector<std::string>& links) {
  if (links.empty()) return std::nullopt;
  return links.front();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;

  const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (auto status = runCommand(commandLine)) {
    std::fflush(stdout);
    return *status;
  }
  const std::vector<std::string>& links = commandLine.links;

  // Without a usable runtime directory there is no single instance, but this process still
  // routes its own links: a rule-decided link must not be lost to a directory's mode.
  std::unique_ptr<SingleInstance> instance;
  const auto alone = [](const std::string& reason) {
    std::fprintf(stderr, "corvane: %s; links are routed without the single instance\n",
                 reason.c_str());
    Log::shared().log("No single instance: " + reason, Log::Level::error);
  };
  const RuntimeDirectory runtime = runtimeDirectory();
  if (auto* error = std::get_if<std::string>(&runtime)) {
    alone("no private runtime directory: " + *error);
  } else {
    // A running instance starts the browser for these links: the token the desktop gave this
    // process goes with them.
    auto acquired = SingleInstance::acquire(std::get<std::filesystem::path>(runtime), links,
                                            xdg::startupTokenIn(environ));
    if (std::holds_alternative<SingleInstance::HandedOver>(acquired)) return 0;
    if (auto* unavailable = std::get_if<SingleInstance::Unavailable>(&acquired)) {
      alone(unavailable->reason);
    } else if (auto* refused = std::get_if<std::string>(&acquired)) {
      tellUser(*refused, firstLink(links));
      return 1;
    } else {
      instance = std::move(std::get<std::unique_ptr<SingleInstance>>(acquired));
      // Listening at once, for as long as the lock is held: launches that come while this
      // process routes its own links queue on the socket instead of waiting for the lock.
      if (auto bindError = instance->bind()) {
        // Later launches would wait for an instance that never answers: without the lock they
        // route their links themselves, as this process does.
        instance.reset();
        alone(*bindError);
      }
    }
  }
  // From here this process routes links, and a logout's SIGTERM no longer ends it at once: the
  // links it has taken are finished first. A sender still handing its links over ends as usual.
  TerminationSignals::install();
  const auto closeInstance = [&instance] {
    if (instance) instance->close();
  };

  auto loaded = bootstrapConfig();
  if (!loaded) {
    // Logged above; the user learns of it too, with the file and position the checker finds.
    const auto file = ConfigLoader::configFileURL();
    LinuxWorkspace workspace;
    tellUser(firstConfigError(file, workspace)
                 .value_or("The configuration " + file.string() + " cannot be loaded (see " +
                           Log::logFileURL().string() + ")"),
             firstLink(links));
    closeInstance();
    Log::shared().flush();
    return 1;
  }
  auto config = std::make_shared<const Config>(std::move(*loaded));

  LinuxWorkspace workspace;
  BrowsersModel browsers(config->browsers, config, workspace);
  AppState appState(config, browsers);
  Log::shared().setConfig(config);

  Log::shared().log("applicationDidFinishLaunching", Log::Level::debug);
  if (auto error = workspace.registerLoginItem()) {
    Log::shared().log("Failed to register background service: " + *error, Log::Level::error);
  } else {
    Log::shared().log("Background service registered successfully", Log::Level::debug);
  }
  // Only now: the agent started above must not spend the token meant for the browser (or for
  // our own window, which takes it from here when it shows).
  xdg::startupTokens().handOnInherited();

  GLibDispatcher dispatcher;
  auto resolver = makeThreadedLinkResolver(dispatcher, loadableResolveFunction());
  std::unique_ptr<UiLibrary> windows;
  UiContext context{&appState, &workspace, &Storage::shared(), &argc, argv, &xdg::startupTokens()};
  bool windowFailureTold = false;
  windows = std::make_unique<UiLibrary>(dispatcher, context, [&](const std::string& reason) {
    // While a link is still being routed the window only shows progress: routing goes on,
    // and the failure counts once the picker itself is needed. Every queued request to show
    // fails alike; the user hears of it once.
    if ((appState.openingLink() && !appState.url()) || windowFailureTold) return;
    windowFailureTold = true;
    Log::shared().log("Cannot show a window: " + reason, Log::Level::error);
    tellUser("Cannot show a window: " + reason, appState.url() ? appState.url() : firstLink(links));
    windows->quit(1);
  });
  LinkRouter router(appState, workspace, Storage::shared(), *resolver, *windows,
                    [] { return Date(std::chrono::system_clock::now()); });
  // The process ends once a browser started, but not while another link still needs it: one
  // being expanded, one the picker offers, or one a sender is handing over. The last of them
  // ends it.
  int exitStatus = 0;
  bool exitAsked = false;
  // While a termination signal is handled, nothing ends the process but its handler.
  bool ending = false;
  const auto exitNow = [&] {
    // _exit skips destructors that a loaded Qt would not survive, so the socket and the log are
    // settled by hand first.
    closeInstance();
    Log::shared().flush();
    std::fflush(nullptr);
    ::_exit(exitStatus);
  };
  const auto exitUnlessNeeded = [&] {
    exitAsked = true;
    if (ending) return;
    if ((instance && (instance->receiving() || instance->hasWaitingSenders())) ||
        router.hasLinksInFlight() || appState.url()) {
      Log::shared().log("Staying for another link", Log::Level::debug);
      return;
    }
    exitNow();
  };
  // A rule chose a browser that cannot be started: this process was about to end, and now ends
  // with a failure, having told the user.
  const auto linkLost = [&](const std::string& link, const std::string& problem) {
    tellUser(problem, link);
    exitStatus = 1;
    exitUnlessNeeded();
  };
  router.onLinkLost(linkLost);
  setTerminateHandler(exitUnlessNeeded);

  // Links the picker still offered when an earlier instance was made to end. Forgotten before
  // they are routed: a link decided now ends this process, which must not offer it again.
  const KeptLinks kept(KeptLinks::defaultFile());
  std::vector<std::string> routed = links;
  if (instance) {
    const std::vector<std::string> keptLinks = kept.read();
    if (!keptLinks.empty()) {
      Log::shared().log("Offering again " + std::to_string(keptLinks.size()) +
                            " links kept when Corvane last ended",
                        Log::Level::notice);
      kept.forget();
      routed.insert(routed.end(), keptLinks.begin(), keptLinks.end());
    }
  }
  if (routed.empty()) {
    windows->showWindows();
  } else {
    router.openURLs(routed);
  }
  // Only now, so that a link decided above ends the process before GLib is loaded; links
  // handed over meanwhile wait in the socket's queue.
  if (!instance) {
    // Nothing to listen on.
  } else if (auto error = instance->listen([&router](std::vector<std::string> handed,
                                                     std::optional<xdg::StartupToken> token) {
               // The sender's token (or none) is the one its browser or our window gets;
               // one an earlier link left unspent belongs to another launch.
               xdg::startupTokens().handOn(std::move(token));
               router.openURLs(handed);
             })) {
    // This process still serves its own links; later ones wait for it to end, then take over.
    std::fprintf(stderr, "corvane: %s\n", error->c_str());
    Log::shared().log("Cannot receive links from other launches: " + *error, Log::Level::error);
  } else {
    // A hand-over that ended without links may have been all that kept the process.
    instance->onIdle([&] {
      if (exitAsked) exitUnlessNeeded();
    });
  }
  // A logout: what was taken is finished, what waits for the user is kept for the next start.
  TerminationSignals::watch([&](int signal) {
    ending = true;
    Log::shared().log(
        "Ending on signal " + std::to_string(signal) + ": finishing the links already taken",
        Log::Level::notice);
    if (instance) instance->finishHandOvers();
    router.finishWithoutWaiting();
    std::vector<std::string> offered(appState.offeredLinks().begin(),
                                     appState.offeredLinks().end());
    if (!offered.empty()) {
      if (auto error = kept.keep(offered)) {
        Log::shared().log("Cannot keep the links the picker offered: " + *error, Log::Level::error);
        exitStatus = 1;
      } else {
        Log::shared().log("Kept " + std::to_string(offered.size()) +
                              " links the picker offered for the next start",
                          Log::Level::notice);
      }
    }
    exitNow();
  });
  // From here on the process stays: what it starts is reaped and what it logs is written as it
  // comes.
  xdg::reapChildrenInBackground();
  Log::shared().startWriter();
  const int status = windows->run();
  closeInstance();
  Log::shared().flush();
  return status;
}
