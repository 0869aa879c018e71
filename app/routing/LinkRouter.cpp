#include "routing/LinkRouter.h"

#include <utility>
#include <variant>

#include "AppState.h"
#include "Log.h"
#include "config/BrowsersModel.h"
#include "routing/BrowserOpen.h"
#include "routing/BrowserSelection.h"
#include "routing/RouteReport.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"
#include "url/URLCleaner.h"
#include "url/URLNormalizer.h"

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

void LinkRouter::openURLs(const std::vector<std::string>& urls, std::optional<FocusAppInfo> given) {
  debug("open urls: " + urlList(urls));
  if (report_ && !urls.empty()) report_->received = urls.front();
  std::optional<FocusAppInfo> sourceApp = given ? std::move(given) : storage_.previousFocusedApp();
  if (report_) {
    report_->sourceApp = sourceApp;
    report_->mark("source application");
  }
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
    std::string cleaned = URLCleaner::removeTrackingAttributes(link);
    debug("removeTrackingAttributes - result " + cleaned);
    if (report_) report_->cleanings.emplace_back(link, cleaned);
    link = std::move(cleaned);
  }
  if (report_) report_->mark("cleaning");
  return link;
}

void LinkRouter::routeLink(std::string link, std::optional<FocusAppInfo> sourceApp) {
  // As a browser would read it: what is cleaned, expanded, matched and finally opened.
  std::string normalized = URLNormalizer::normalize(link);
  if (normalized != link) {
    debug("normalizeURL from " + link);
    debug("normalizeURL - result " + normalized);
    link = std::move(normalized);
  }
  link = stripIfEnabled(std::move(link));

  const auto& expand = appState_.config().expandShortenURLs;
  debug("expandShortenURLs: " + boolText(expand));
  if (!expand.value_or(false)) {
    decide(link, sourceApp);
    return;
  }

  debug("resolveURL: " + link);
  if (report_) report_->expansionAsked = true;
  ++inFlight_;
  resolver_.resolve(link, [this, link, sourceApp = std::move(sourceApp)](ResolveResult result) {
    --inFlight_;
    std::string routed = link;
    if (auto* expanded = std::get_if<std::string>(&result)) {
      routed = *expanded;
      debug("resolveURL - result: " + routed);
      if (report_) {
        report_->expanded = routed;
        report_->mark("expansion");
      }
      routed = stripIfEnabled(std::move(routed));
    } else {
      const std::string& description = std::get<ResolveError>(result).description;
      Log::shared().log("error " + description, Log::Level::error);
      if (report_) {
        report_->expansionError = description;
        report_->mark("expansion");
      }
    }
    decide(routed, sourceApp);
  });
}

void LinkRouter::decide(const std::string& link, const std::optional<FocusAppInfo>& sourceApp) {
  std::vector<RuleStep>* trace = report_ ? &report_->rules : nullptr;
  if (auto browser =
          selectBrowser(link, sourceApp, appState_.browsers(), storage_, clock_(), trace)) {
    if (report_) {
      report_->mark("rules");
      report_->routed = link;
      report_->browser = browser;
      report_->entry = browser->applicationURL(workspace_);
      report_->launch = openInBrowser(*browser, link, workspace_, LaunchMode::dryRun);
      report_->mark("launch command");
      report_->finished = true;
      return;
    }
    if (auto error = openInBrowser(*browser, link, workspace_).error) {
      Log::shared().log("Cannot open the link: " + *error, Log::Level::error);
      if (lost_) {
        lost_(link, "Cannot start " + browser->name + ": " + *error);
        return;
      }
    }
    workspace_.terminate();
    return;
  }
  debug("assign " + link + " to urlData");
  if (report_) {
    report_->mark("rules");
    report_->routed = link;
    // Read as the picker's view reads it: quietly, so that the log stays a launch's.
    for (const auto& browser :
         appState_.browsers().availableBrowsers(BrowsersModel::MissingBrowsers::ignore)) {
      if (!browser.hidden.value_or(false)) report_->picker.push_back(browser);
    }
    report_->finished = true;
    return;
  }
  appState_.setUrl(link);
  windows_.showWindows();
}

}  // namespace corvane
