#include "LinkService.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "Log.h"
#include "cli/CheckConfig.h"
#include "config/ConfigLoader.h"
#include "platform/ResolverModule.h"
#include "platform/RuntimeDirectory.h"
#include "platform/TerminationSignals.h"
#include "platform/UserNotice.h"
#include "platform/linux/InstalledBrowsers.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/LinuxApplicationStarter.h"
#include "platform/linux/LinuxApplications.h"
#include "storage/LinkHistory.h"
#include "storage/Storage.h"

namespace corvane {
namespace {

void critical(const std::string& message) {
  Log::shared().log(message, Log::Level::critical);
}

// The organisation's file, refused: the user hears of it once a session for each version of it,
// with the reason; links go on by the user's file alone.
void tellSystemConfigRefused(const ConfigSources& sources) {
  if (!sources.systemRefused) return;
  std::error_code ignored;
  const auto changed = std::filesystem::last_write_time(sources.systemRefused->file(), ignored);
  warnUserOnce("organisation-configuration-" + std::to_string(changed.time_since_epoch().count()),
               "Corvane refused your organisation's configuration",
               systemConfigRefusal(*sources.systemRefused));
}

std::optional<Config> bootstrapConfig() {
  ConfigSources sources;
  auto loaded = ConfigLoader::loadConfig(&sources);
  tellSystemConfigRefused(sources);
  if (loaded) return loaded;
  if (ConfigLoader::configExists()) {
    critical("Exiting: Config cannot be loaded");
    return std::nullopt;
  }
  critical("No config -> generate default one");
  // The browsers of this machine, or the bundled default when none is found; only a first
  // start pays for reading every desktop entry. Beside an organisation's file, only what it
  // does not say.
  const auto installed = xdg::installedWebBrowsers();
  auto organisation = readSystemConfig();
  const SystemConfig* system = std::get_if<SystemConfig>(&organisation);
  try {
    ConfigLoader::createDefaultConfig(installed, system);
  } catch (const std::filesystem::filesystem_error& error) {
    // Another launch wrote it meanwhile: that one is read below. Any other failure (a
    // read-only home, a full disk) costs the saving, not the link: routing goes on with the
    // first configuration held in memory, and the user hears why it was not kept.
    if (error.code() != std::errc::file_exists) {
      auto inMemory = ConfigLoader::firstConfig(installed, system);
      if (auto* config = std::get_if<Config>(&inMemory)) {
        const std::string problem = "The default configuration could not be saved to " +
                                    ConfigLoader::configFilePath().string() + ": " +
                                    error.code().message() +
                                    "; links are routed with it until it can be saved";
        Log::shared().log(problem, Log::Level::error);
        warnUserOnce("unsaved-configuration", "Corvane could not save its configuration", problem);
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
  Log::shared().log("Wrote the first configuration to " + ConfigLoader::configFilePath().string(),
                    Log::Level::notice);
  // Told about the organisation's file already, above.
  auto config = ConfigLoader::loadConfig();
  if (!config) critical("Exiting: Config cannot be loaded");
  return config;
}

void routeAlone(const std::string& reason) {
  std::fprintf(stderr, "corvane: %s; links are routed without the single instance\n",
               reason.c_str());
  Log::shared().log("No single instance: " + reason, Log::Level::error);
}

}  // namespace

LinkService::LinkService(int& argc, char** argv, std::vector<std::string> links)
    : argc_(argc), argv_(argv), links_(std::move(links)), kept_(KeptLinks::defaultFile()) {}

LinkService::~LinkService() = default;

int LinkService::run() {
  if (auto status = acquireInstance()) return *status;
  // From here this process routes links, and a logout's SIGTERM no longer ends it at once: the
  // links it has taken are finished first. A sender still handing its links over ends as usual.
  TerminationSignals::install();
  if (!start()) {
    closeInstance();
    Log::shared().flush();
    return 1;
  }
  const std::vector<std::string> routed = linksToRoute();
  if (routed.empty()) {
    windows_->showWindows();
  } else {
    router_->openURLs(routed);
  }
  // Only now, so that a link decided above ends the process before GLib is loaded; links
  // handed over meanwhile wait in the socket's queue.
  listen();
  // A logout: what was taken is finished, what waits for the user is kept for the next start.
  TerminationSignals::watch([this](int signal) { terminated(signal); });
  // From here on the process stays: what it starts is reaped and what it logs is written as it
  // comes.
  xdg::reapChildrenInBackground();
  Log::shared().startWriter();
  const int status = windows_->run();
  closeInstance();
  Log::shared().flush();
  return status;
}

std::optional<int> LinkService::acquireInstance() {
  // Without a usable runtime directory there is no single instance, but this process still
  // routes its own links: a rule-decided link must not be lost to a directory's mode.
  const RuntimeDirectory runtime = runtimeDirectory();
  if (auto* error = std::get_if<std::string>(&runtime)) {
    routeAlone("no private runtime directory: " + *error);
    return std::nullopt;
  }
  // A running instance starts the browser for these links: the token the desktop gave this
  // process goes with them.
  auto acquired = SingleInstance::acquire(std::get<std::filesystem::path>(runtime), links_,
                                          xdg::startupTokenIn(environ));
  if (std::holds_alternative<SingleInstance::HandedOver>(acquired)) return 0;
  if (auto* unavailable = std::get_if<SingleInstance::Unavailable>(&acquired)) {
    routeAlone(unavailable->reason);
    return std::nullopt;
  }
  if (auto* refused = std::get_if<std::string>(&acquired)) {
    tellUser(*refused, firstLink());
    return 1;
  }
  instance_ = std::move(std::get<std::unique_ptr<SingleInstance>>(acquired));
  // Listening at once, for as long as the lock is held: launches that come while this process
  // routes its own links queue on the socket instead of waiting for the lock.
  if (auto bindError = instance_->bind()) {
    // Later launches would wait for an instance that never answers: without the lock they
    // route their links themselves, as this process does.
    instance_.reset();
    routeAlone(*bindError);
  }
  return std::nullopt;
}

bool LinkService::start() {
  auto loaded = bootstrapConfig();
  if (!loaded) {
    // Logged above; the user learns of it too, with the file and position the checker finds.
    const auto file = ConfigLoader::configFilePath();
    const LinuxApplications applications;
    tellUser(firstConfigError(file, applications)
                 .value_or("The configuration " + file.string() + " cannot be loaded (see " +
                           Log::logFilePath().string() + ")"),
             firstLink());
    return false;
  }
  config_ = std::make_shared<const Config>(std::move(*loaded));

  workspace_ = std::make_unique<LinuxWorkspace>();
  browsers_ = std::make_unique<BrowsersModel>(config_->browsers, config_, *workspace_);
  appState_ = std::make_unique<AppState>(config_, *browsers_);
  Log::shared().setLevelName(config_->logLevel);

  Log::shared().log("applicationDidFinishLaunching", Log::Level::debug);
  if (auto error = workspace_->registerAutostart()) {
    Log::shared().log("Failed to register background service: " + *error, Log::Level::error);
  } else {
    Log::shared().log("Background service registered successfully", Log::Level::debug);
  }
  // Only now: the agent started above must not spend the token meant for the browser (or for
  // our own window, which takes it from here when it shows).
  xdg::startupTokens().handOnInherited();

  dispatcher_ = std::make_unique<GLibDispatcher>();
  resolver_ = makeThreadedLinkResolver(*dispatcher_, loadableResolveFunction());
  const UiContext context{appState_.get(),
                          workspace_.get(),
                          workspace_.get(),
                          workspace_.get(),
                          &Storage::shared(),
                          &argc_,
                          argv_,
                          &xdg::startupTokens()};
  windows_ = std::make_unique<UiLibrary>(
      *dispatcher_, context, [this](const std::string& reason) { windowFailed(reason); });
  router_ = std::make_unique<LinkRouter>(*appState_, *workspace_, *workspace_, Storage::shared(),
                                         *resolver_, *windows_,
                                         [] { return Date(std::chrono::system_clock::now()); });
  router_->onLinkLost(
      [this](const std::string& link, const std::string& problem) { linkLost(link, problem); });
  router_->onRouted([this](const Browser& browser, const std::string& link, const std::string& rule,
                           const std::optional<FocusAppInfo>& source) {
    std::string workspace;
    if (source && source->workspace > 0) {
      workspace = std::to_string(source->workspace) +
                  (source->workspaceName.empty() ? std::string() : " " + source->workspaceName);
    }
    recordRoutedLink(appState_->config(), {.link = link,
                                           .source = source ? source->name : std::string(),
                                           .workspace = workspace,
                                           .browser = browser.entryKey(),
                                           .rule = rule});
  });
  setTerminateHandler([this] { exitUnlessNeeded(); });
  return true;
}

std::vector<std::string> LinkService::linksToRoute() const {
  // Links the picker still offered when an earlier instance was made to end. Forgotten before
  // they are routed: a link decided now ends this process, which must not offer it again.
  std::vector<std::string> routed = links_;
  if (!instance_) return routed;
  const std::vector<std::string> keptLinks = kept_.read();
  if (keptLinks.empty()) return routed;
  Log::shared().log(
      "Offering again " + std::to_string(keptLinks.size()) + " links kept when Corvane last ended",
      Log::Level::notice);
  kept_.forget();
  routed.insert(routed.end(), keptLinks.begin(), keptLinks.end());
  return routed;
}

void LinkService::listen() {
  if (!instance_) return;  // nothing to listen on
  auto error = instance_->listen(
      [this](std::vector<std::string> handed, std::optional<xdg::StartupToken> token) {
        // The sender's token (or none) is the one its browser or our window gets; one an
        // earlier link left unspent belongs to another launch.
        xdg::startupTokens().handOn(std::move(token));
        router_->openURLs(handed);
      });
  if (error) {
    // This process still serves its own links; later ones wait for it to end, then take over.
    std::fprintf(stderr, "corvane: %s\n", error->c_str());
    Log::shared().log("Cannot receive links from other launches: " + *error, Log::Level::error);
    return;
  }
  // A hand-over that ended without links may have been all that kept the process.
  instance_->onIdle([this] {
    if (exitAsked_) exitUnlessNeeded();
  });
}

void LinkService::exitNow() {
  // _exit skips destructors that a loaded Qt would not survive, so the socket and the log are
  // settled by hand first.
  closeInstance();
  Log::shared().flush();
  std::fflush(nullptr);
  ::_exit(exitStatus_);
}

void LinkService::exitUnlessNeeded() {
  // The process ends once a browser started, but not while another link still needs it: one
  // being expanded, one the picker offers, or one a sender is handing over. The last of them
  // ends it.
  exitAsked_ = true;
  if (ending_) return;
  if ((instance_ && (instance_->receiving() || instance_->hasWaitingSenders())) ||
      router_->hasLinksInFlight() || appState_->url()) {
    Log::shared().log("Staying for another link", Log::Level::debug);
    return;
  }
  if (appState_->servingClipboard()) {
    Log::shared().log("Staying while the clipboard holds the link copied from the picker",
                      Log::Level::debug);
    return;
  }
  exitNow();
}

void LinkService::linkLost(const std::string& link, const std::string& problem) {
  // A rule chose a browser that cannot be started: this process was about to end, and now ends
  // with a failure, having told the user.
  tellUser(problem, link);
  exitStatus_ = 1;
  exitUnlessNeeded();
}

void LinkService::windowFailed(const std::string& reason) {
  // While a link is still being routed the window only shows progress: routing goes on, and
  // the failure counts once the picker itself is needed. Every queued request to show fails
  // alike; the user hears of it once.
  if ((appState_->openingLink() && !appState_->url()) || windowFailureTold_) return;
  windowFailureTold_ = true;
  Log::shared().log("Cannot show a window: " + reason, Log::Level::error);
  tellUser("Cannot show a window: " + reason, appState_->url() ? appState_->url() : firstLink());
  windows_->quit(1);
}

void LinkService::terminated(int signal) {
  ending_ = true;
  Log::shared().log(
      "Ending on signal " + std::to_string(signal) + ": finishing the links already taken",
      Log::Level::notice);
  if (instance_) instance_->finishHandOvers();
  router_->finishWithoutWaiting();
  const std::vector<std::string> offered(appState_->offeredLinks().begin(),
                                         appState_->offeredLinks().end());
  if (!offered.empty()) {
    if (auto error = kept_.keep(offered)) {
      Log::shared().log("Cannot keep the links the picker offered: " + *error, Log::Level::error);
      exitStatus_ = 1;
    } else {
      Log::shared().log(
          "Kept " + std::to_string(offered.size()) + " links the picker offered for the next start",
          Log::Level::notice);
    }
  }
  exitNow();
}

void LinkService::closeInstance() {
  if (instance_) instance_->close();
}

std::optional<std::string> LinkService::firstLink() const {
  // The first link this process was started with, for telling the user which one was lost.
  if (links_.empty()) return std::nullopt;
  return links_.front();
}

}  // namespace corvane
