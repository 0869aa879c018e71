/*
 * Carries each link handed to the program through normalizing, optional cleaning, optional
 * expansion and rule selection, to a started browser or the picker. openURLs feeds routeLink,
 * which either calls decide at once or parks the link in expansions_ until the resolver's answer
 * reaches expanded, or finishWithoutWaiting takes it first. inFlight_ rises in openURLs and falls
 * in decide, so each accepted link has to reach decide exactly once. With report_ set the same
 * road is walked, but decide writes down the outcome and returns before opening or offering
 * anything.
 */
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

// An unset option reads "false", matching the value_or(false) that the callers act on.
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
  // Read once per call, so all links of one hand-over are matched against the same source
  // application.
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

  std::vector<std::string> links;
  for (const auto& url : urls) {
    // The command line never sends such a link; one that comes anyway (a forged hand-over)
    // would reach the browser as an option.
    if (url.empty() || url.front() == '-') {
      Log::shared().log("Refused a link that is empty or starts with \"-\": " + url,
                        Log::Level::error);
      // Skipped before the count below is taken; a refused link never reaches decide and would
      // otherwise keep inFlight_ above zero for good.
      continue;
    }
    links.push_back(url);
    if (report_) break;
  }
  // Counted before the first is routed: a decided link ends the process only once none of the
  // links that came with it still needs it.
  inFlight_ += links.size();
  // Each link gets its own copy of sourceApp, since routeLink may move it into a waiting
  // Expansion. With three links, inFlight_ is still 2 after the first is decided.
  for (auto& link : links) routeLink(std::move(link), sourceApp);
}

void LinkRouter::switchToPicker() {
  // The window loses its frame when openingLink turns true (the view does that).
  if (appState_.openingLink()) return;
  debug("set openingLink to true");
  appState_.setOpeningLink(true);
}

std::string LinkRouter::stripIfEnabled(std::string link) const {
  const auto& strip = appState_.config().stripTrackingAttributes;
  debug("stripTrackingAttributes: " + boolText(strip));
  if (strip.value_or(false)) {
    debug("removeTrackingAttributes from " + link);
    std::string cleaned = URLCleaner::removeTrackingAttributes(link);
    debug("removeTrackingAttributes - result " + cleaned);
    // Copies both strings, so it must stay ahead of the move that gives up cleaned.
    if (report_) report_->cleanings.emplace_back(link, cleaned);
    link = std::move(cleaned);
  }
  // Marked even with cleaning off. A link that expands successfully passes here twice and leaves
  // two "cleaning" timings.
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
  const unsigned id = nextExpansion_++;
  // Stored before resolve is called, so an answer delivered from within that call still finds its
  // entry.
  expansions_.emplace(id, Expansion{link, std::move(sourceApp)});
  // The picker shows, blurred and busy, while the network answers.
  if (!report_) {
    switchToPicker();
    windows_.showWindows();
  }
  // The callback carries the id rather than a reference to the entry, which may be gone by then.
  // It also holds this, so the router must outlive any answer still to come.
  resolver_.resolve(link, [this, id](ResolveResult result) { expanded(id, std::move(result)); });
}

void LinkRouter::expanded(unsigned id, ResolveResult result) {
  auto pending = expansions_.find(id);
  // Decided already, unexpanded, while the program was ending.
  if (pending == expansions_.end()) return;
  // Taken out of the map before decide runs, so a second answer for the same id finds nothing and
  // the link is decided once.
  Expansion expansion = std::move(pending->second);
  expansions_.erase(pending);
  std::string routed = expansion.link;
  if (auto* expandedLink = std::get_if<std::string>(&result)) {
    routed = *expandedLink;
    debug("resolveURL - result: " + routed);
    if (report_) {
      report_->expanded = routed;
      report_->mark("expansion");
    }
    // The expanded address can carry tracking attributes of its own. On failure the stored link
    // goes on as it is, already cleaned in routeLink.
    routed = stripIfEnabled(std::move(routed));
  } else {
    const std::string& description = std::get<ResolveError>(result).description;
    Log::shared().log("error " + description, Log::Level::error);
    if (report_) {
      report_->expansionError = description;
      report_->mark("expansion");
    }
  }
  decide(routed, expansion.sourceApp);
}

void LinkRouter::finishWithoutWaiting() {
  // Ids grow as links arrive, so taking begin() decides them in order of arrival. It is looked up
  // afresh each round, so no iterator is held across decide.
  while (!expansions_.empty()) {
    auto first = expansions_.begin();
    Expansion expansion = std::move(first->second);
    expansions_.erase(first);
    Log::shared().log("error not expanded: Corvane is ending", Log::Level::error);
    decide(expansion.link, expansion.sourceApp);
  }
}

void LinkRouter::decide(const std::string& link, const std::optional<FocusAppInfo>& sourceApp) {
  // Opened, offered or lost from here on, each of which the caller hears of.
  if (inFlight_ > 0) --inFlight_;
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
      // With a handler set, a failed start returns before terminate; without one the error is only
      // logged and the program is still asked to end.
      if (lost_) {
        lost_(link, "Cannot start " + browser->name + ": " + *error);
        return;
      }
    }
    workspace_.terminate();
    return;
  }
  if (!report_) switchToPicker();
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
  appState_.offerLink(link);
  windows_.showWindows();
}

}  // namespace corvane
