#include "routing/LinkRouter.h"

#include <utility>
#include <variant>

#include "AppState.h"
#include "Log.h"
#include "config/BrowsersModel.h"
#include "routing/BrowserOpen.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"
#include "url/LinkRewriter.h"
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

/// A launch's end of the road: the browser starts and the process ends, or the picker offers
/// the link.
class LinkRouter::Launch final : public RouteEnd {
 public:
  Launch(LinkRouter& router, ApplicationStarter& starter, WindowHost& windows)
      : router_(router), starter_(starter), windows_(windows) {}

  void expansionStarted() override {
    // The picker shows, blurred and busy, while the network answers.
    switchToPicker();
    windows_.showWindows();
  }

  void decided(const Browser& browser, const std::string& link) override {
    if (auto error = openInBrowser(browser, link, router_.applications_, starter_).error) {
      Log::shared().log("Cannot open the link: " + *error, Log::Level::error);
      if (router_.lost_) {
        router_.lost_(link, "Cannot start " + browser.name + ": " + *error);
        return;
      }
    } else if (router_.routed_) {
      // The browser runs: what follows no longer holds the link up.
      router_.routed_(browser, link, router_.decidedBy_, router_.decidedSource_);
    }
    starter_.terminate();
  }

  void pickerNeeded() override { switchToPicker(); }

  void offer(const std::string& link) override {
    router_.appState_.offerLink(link);
    windows_.showWindows();
  }

 private:
  void switchToPicker() {
    // The window loses its frame when openingLink turns true (the view does that).
    AppState& appState = router_.appState_;
    if (appState.openingLink()) return;
    debug("set openingLink to true");
    appState.setOpeningLink(true);
  }

  LinkRouter& router_;
  ApplicationStarter& starter_;
  WindowHost& windows_;
};

LinkRouter::LinkRouter(AppState& appState, const Applications& applications,
                       ApplicationStarter& starter, Storage& storage, LinkResolver& resolver,
                       WindowHost& windows, Clock clock)
    : appState_(appState),
      applications_(applications),
      storage_(storage),
      resolver_(resolver),
      clock_(std::move(clock)),
      launch_(std::make_unique<Launch>(*this, starter, windows)),
      end_(launch_.get()) {}

LinkRouter::~LinkRouter() = default;

void LinkRouter::openURLs(const std::vector<std::string>& urls, std::optional<FocusAppInfo> given) {
  debug("open urls: " + urlList(urls));
  end_->received(urls);
  LinkSource source{given ? std::move(given) : storage_.previousFocusedApp()};
  end_->sourceRead(source.app);
  if (source.app) {
    debug("source app: " + source.app->debugDescription());
  } else {
    debug("Missing previousFocusedApp info");
    const auto reading = storage_.lastSourceReading();
    source.unknown = unknownSourceText(reading ? reading->unknownWhy : std::string());
  }

  std::vector<std::string> links;
  for (const auto& url : urls) {
    // The command line never sends such a link; one that comes anyway (a forged hand-over)
    // would reach the browser as an option.
    if (url.empty() || url.front() == '-') {
      Log::shared().log("Refused a link that is empty or starts with \"-\": " + url,
                        Log::Level::error);
      continue;
    }
    links.push_back(url);
    if (end_->firstLinkOnly()) break;
  }
  // Counted before the first is routed: a decided link ends the process only once none of the
  // links that came with it still needs it.
  inFlight_ += links.size();
  for (auto& link : links) routeLink(std::move(link), source);
}

std::string LinkRouter::rewriteIfConfigured(std::string link, std::vector<bool>& used) {
  return rewrites_.apply(
      appState_.config(), std::move(link), used,
      [this](const std::string& what, const std::string& before, const std::string& after) {
        debug(what + " from " + before);
        debug(what + " - result " + after);
        end_->rewritten(what, before, after);
      });
}

std::string LinkRouter::stripIfEnabled(std::string link) const {
  const Config& config = appState_.config();
  const auto& strip = config.stripTrackingAttributes;
  debug("stripTrackingAttributes: " + boolText(strip));
  const bool listed = config.stripListedTrackingParameters.value_or(false);
  if (strip.value_or(false) || listed) {
    std::string cleaned = link;
    if (strip.value_or(false)) {
      debug("removeTrackingAttributes from " + link);
      cleaned = URLCleaner::removeTrackingAttributes(cleaned);
      debug("removeTrackingAttributes - result " + cleaned);
    }
    if (listed) {
      debug("stripListedTrackingParameters from " + cleaned);
      cleaned = rewriting::removeListedTrackingParameters(cleaned);
      debug("stripListedTrackingParameters - result " + cleaned);
    }
    end_->cleaned(link, cleaned);
    link = std::move(cleaned);
  }
  end_->cleaningDone();
  return link;
}

void LinkRouter::routeLink(std::string link, LinkSource source) {
  // As a browser would read it: what is cleaned, expanded, matched and finally opened.
  std::string normalized = URLNormalizer::normalize(link);
  if (normalized != link) {
    debug("normalizeURL from " + link);
    debug("normalizeURL - result " + normalized);
    link = std::move(normalized);
  }
  std::vector<bool> rewritesUsed;
  link = stripIfEnabled(rewriteIfConfigured(std::move(link), rewritesUsed));

  const auto& expand = appState_.config().expandShortenURLs;
  debug("expandShortenURLs: " + boolText(expand));
  if (!expand.value_or(false)) {
    decide(link, source);
    return;
  }

  debug("resolveURL: " + link);
  const unsigned id = nextExpansion_++;
  expansions_.emplace(id, Expansion{link, std::move(source), std::move(rewritesUsed)});
  end_->expansionStarted();
  resolver_.resolve(link, [this, id](ResolveResult result) { expanded(id, std::move(result)); });
}

void LinkRouter::expanded(unsigned id, ResolveResult result) {
  auto pending = expansions_.find(id);
  // Decided already, unexpanded, while the program was ending.
  if (pending == expansions_.end()) return;
  Expansion expansion = std::move(pending->second);
  expansions_.erase(pending);
  std::string routed = expansion.link;
  if (auto* expandedLink = std::get_if<std::string>(&result)) {
    routed = *expandedLink;
    debug("resolveURL - result: " + routed);
    end_->expanded(routed);
    // Where a short link led is read as a new link: it may be a wrapper, or one a rewrite
    // that has not run yet takes.
    routed = stripIfEnabled(rewriteIfConfigured(std::move(routed), expansion.rewritesUsed));
  } else {
    const std::string& description = std::get<ResolveError>(result).description;
    Log::shared().log("error " + description, Log::Level::error);
    end_->expansionFailed(description);
  }
  decide(routed, expansion.source);
}

void LinkRouter::finishWithoutWaiting() {
  while (!expansions_.empty()) {
    auto first = expansions_.begin();
    Expansion expansion = std::move(first->second);
    expansions_.erase(first);
    Log::shared().log("error not expanded: Corvane is ending", Log::Level::error);
    decide(expansion.link, expansion.source);
  }
}

void LinkRouter::decide(const std::string& link, const LinkSource& source) {
  // Opened, offered or lost from here on, each of which the caller hears of.
  if (inFlight_ > 0) --inFlight_;
  const auto readPin = [this] { return Pin{storage_.pinnedBrowser(), storage_.lastPinnedTime()}; };
  decidedBy_.clear();
  const LastInFront lastInFront = [this](const std::vector<std::string>& ids) {
    return storage_.lastInFront(ids);
  };
  if (auto browser = selectBrowser(link, source, appState_.browsers(), readPin, clock_(),
                                   end_->ruleTrace(), &decidedBy_, lastInFront)) {
    decidedSource_ = source.app;
    end_->decided(*browser, link);
    return;
  }
  end_->pickerNeeded();
  debug("assign " + link + " to urlData");
  end_->offer(link);
}

}  // namespace corvane
