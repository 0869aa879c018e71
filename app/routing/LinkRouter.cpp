#include "routing/LinkRouter.h"

#include <utility>
#include <variant>

#include "AppState.h"
#include "Log.h"
#include "routing/BrowserSelection.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"
#include "url/URLCleaner.h"

namespace corvane {
namespace {

void debug(const std::string& message) {
  Log::shared().log(message, Log::Level::debug);
}

std::string boolText(const std::optional<bool>& value) {
  return value.value_or(false) ? "true" : "false";
}

std::string urlList(const std::vector<std::string>& urls) {
  std::string text = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) text += ", ";
    text += urls[i];
  }
  return text + "]";
}

}  // namespace

LinkRouter::LinkRouter(AppState& appState, Workspace& workspace, Storage& storage,
                       LinkResolver& resolver, WindowHost& windows, Clock clock)
    : appState_(appState),
      workspace_(workspace),
      storage_(storage),
      resolver_(resolver),
      windows_(windows),
      clock_(std::move(clock)) {}

void LinkRouter::openURLs(const std::vector<std::string>& urls) {
  debug("open urls: " + urlList(urls));
  std::optional<FocusAppInfo> sourceApp = storage_.previousFocusedApp();
  if (sourceApp) {
    debug("source app: " + sourceApp->debugDescription());
  } else {
    debug("Missing previousFocusedApp info");
  }
  if (urls.empty()) return;

  // The window loses its frame when openingLink turns true (the view does that).
  debug("set openingLink to true");
  appState_.setOpeningLink(true);
  windows_.showWindows();
  // Routing runs now rather than after the queued window work: a link that a rule decides
  // reaches its browser before any window is loaded.
  routeLink(urls.front(), std::move(sourceApp));
}

std::string LinkRouter::stripIfEnabled(std::string link) const {
  const auto& strip = appState_.config().stripTrackingAttributes;
  debug("stripTrackingAttributes: " + boolText(strip));
  if (strip.value_or(false)) {
    debug("removeTrackingAttributes from " + link);
    link = URLCleaner::removeTrackingAttributes(link);
    debug("removeTrackingAttributes - result " + link);
  }
  return link;
}

void LinkRouter::routeLink(std::string link, std::optional<FocusAppInfo> sourceApp) {
  link = stripIfEnabled(std::move(link));

  const auto& expand = appState_.config().expandShortenURLs;
  debug("expandShortenURLs: " + boolText(expand));
  if (!expand.value_or(false)) {
    decide(link, sourceApp);
    return;
  }

  debug("resolveURL: " + link);
  resolver_.resolve(link, [this, link, sourceApp = std::move(sourceApp)](ResolveResult result) {
    std::string routed = link;
    if (auto* expanded = std::get_if<std::string>(&result)) {
      routed = *expanded;
      debug("resolveURL - result: " + routed);
      routed = stripIfEnabled(std::move(routed));
    } else {
      Log::shared().log("error " + std::get<ResolveError>(result).description, Log::Level::error);
    }
    decide(routed, sourceApp);
  });
}

void LinkRouter::decide(const std::string& link, const std::optional<FocusAppInfo>& sourceApp) {
  if (auto browser = selectBrowser(link, sourceApp, appState_.browsers(), storage_, clock_())) {
    browser->open(link, true, workspace_);
    return;
  }
  debug("assign " + link + " to urlData");
  appState_.setUrl(link);
  windows_.showWindows();
}

}  // namespace corvane
