// corvane: started by the desktop with the links to open (Exec=corvane %U), or by the user
// with none. Wires the core, the platform and, only when a window is needed, the UI.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "AppState.h"
#include "Log.h"
#include "config/BrowsersModel.h"
#include "config/ConfigLoader.h"
#include "platform/GLibDispatcher.h"
#include "platform/ResolverModule.h"
#include "platform/RuntimeDirectory.h"
#include "platform/SingleInstance.h"
#include "platform/UiLibrary.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/LinuxWorkspace.h"
#include "routing/LinkRouter.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"

namespace {

using corvane::Log;

void critical(const std::string& message) {
  Log::shared().log(message, Log::Level::critical);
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
  if (!std::filesystem::exists(argument, error)) return argument;
  const auto absolute = std::filesystem::absolute(argument, error).lexically_normal();
  std::string uri = "file://";
  for (unsigned char c : absolute.string()) {
    if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

std::optional<corvane::Config> bootstrapConfig() {
  using corvane::ConfigLoader;
  if (auto config = ConfigLoader::loadConfig()) return config;
  if (ConfigLoader::configExists()) {
    critical("Exiting: Config cannot be loaded");
    return std::nullopt;
  }
  critical("No config -> generate default one");
  try {
    ConfigLoader::createDefaultConfig();
  } catch (const std::exception& error) {
    critical(std::string("Exiting: Failed to copy default config: ") + error.what());
    return std::nullopt;
  }
  auto config = ConfigLoader::loadConfig();
  if (!config) critical("Exiting: Config cannot be loaded");
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;

  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    // A browser would take this for one of its options, not for a link.
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "corvane: ignoring \"%s\": not a link\n", argv[i]);
      continue;
    }
    links.push_back(linkFromArgument(argv[i]));
  }

  const RuntimeDirectory runtime = runtimeDirectory();
  if (auto* error = std::get_if<std::string>(&runtime)) {
    std::fprintf(stderr, "corvane: no private runtime directory: %s\n", error->c_str());
    return 1;
  }
  // A running instance starts the browser for these links: the token the desktop gave this
  // process goes with them.
  auto acquired = SingleInstance::acquire(std::get<std::filesystem::path>(runtime), links,
                                          xdg::startupTokenIn(environ));
  if (std::holds_alternative<SingleInstance::HandedOver>(acquired)) return 0;
  if (auto* error = std::get_if<std::string>(&acquired)) {
    std::fprintf(stderr, "corvane: %s\n", error->c_str());
    return 1;
  }
  auto instance = std::move(std::get<std::unique_ptr<SingleInstance>>(acquired));

  auto loaded = bootstrapConfig();
  if (!loaded) {
    instance->close();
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
  windows = std::make_unique<UiLibrary>(dispatcher, context, [&](const std::string& reason) {
    // While a link is still being routed the window only shows progress: routing goes on,
    // and the failure counts once the picker itself is needed.
    if (appState.openingLink() && !appState.url()) return;
    std::fprintf(stderr, "corvane: %s\n", reason.c_str());
    Log::shared().log("Cannot show a window: " + reason, Log::Level::error);
    windows->quit(1);
  });
  LinkRouter router(appState, workspace, Storage::shared(), *resolver, *windows,
                    [] { return Date(std::chrono::system_clock::now()); });

  // The browser is started before Corvane ends; _exit skips destructors that a loaded Qt
  // would not survive, so the socket and the log are settled by hand first.
  setTerminateHandler([&instance] {
    instance->close();
    Log::shared().flush();
    std::fflush(nullptr);
    ::_exit(0);
  });
  if (links.empty()) {
    windows->showWindows();
  } else {
    router.openURLs(links);
  }
  // Only now, so that a link decided above ends the process before GLib is loaded; links
  // handed over meanwhile wait in the socket's queue.
  if (auto error = instance->listen(
          [&router](std::vector<std::string> handed, std::optional<xdg::StartupToken> token) {
            // The sender's token (or none) is the one its browser or our window gets; one an
            // earlier link left unspent belongs to another launch.
            xdg::startupTokens().handOn(std::move(token));
            router.openURLs(handed);
          })) {
    // This process still serves its own links; later ones wait for it to end, then take over.
    std::fprintf(stderr, "corvane: %s\n", error->c_str());
    Log::shared().log("Cannot receive links from other launches: " + *error, Log::Level::error);
  }
  // From here on the process stays: what it starts is reaped and what it logs is written as it
  // comes.
  xdg::reapChildrenInBackground();
  Log::shared().startWriter();
  const int status = windows->run();
  instance->close();
  Log::shared().flush();
  return status;
}
