#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "routing/BrowserSelection.h"
#include "routing/Rewrites.h"
#include "storage/FocusAppInfo.h"
#include "url/URLCleaner.h"

namespace corvane {

class AppState;
class Applications;
class ApplicationStarter;
class LinkResolver;
class Storage;
struct Browser;

/// The windows, as the routing road sees them.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  /// Centres and raises the window; queued, so it runs after the current work on the main
  /// thread.
  virtual void showWindows() = 0;
};

/// Where the road of a link leads, and who hears of each step on the way. A launch opens the
/// browser or offers the link in the picker; an explanation writes the steps down and opens
/// nothing.
class RouteEnd {
 public:
  virtual ~RouteEnd() = default;

  /// Whether only the first link of a call is routed.
  virtual bool firstLinkOnly() const { return false; }
  virtual void received(const std::vector<std::string>& /*links*/) {}
  virtual void sourceRead(const std::optional<FocusAppInfo>& /*source*/) {}
  virtual void cleaned(const std::string& /*before*/, const std::string& /*after*/) {}
  virtual void cleaningDone() {}
  /// A rewrite (`what`: "unwrapRedirects" or a rewrite's label) made `after` of `before`.
  virtual void rewritten(const std::string& /*what*/, const std::string& /*before*/,
                         const std::string& /*after*/) {}
  virtual void expanded(const std::string& /*link*/) {}
  virtual void expansionFailed(const std::string& /*description*/) {}
  /// Where the rules tried are written down; none when nobody reads them.
  virtual std::vector<RuleStep>* ruleTrace() { return nullptr; }

  /// The link waits for the network.
  virtual void expansionStarted() = 0;
  /// A rule chose `browser`.
  virtual void decided(const Browser& browser, const std::string& link) = 0;
  /// No rule decided: the user chooses, `offer` follows.
  virtual void pickerNeeded() = 0;
  virtual void offer(const std::string& link) = 0;
};

/// The road of one link: intake, cleaning, expansion, selection, then a browser or the picker.
/// Runs on the main thread; expansion is its only suspension.
class LinkRouter {
 public:
  using Clock = std::function<Date()>;

  LinkRouter(AppState& appState, const Applications& applications, ApplicationStarter& starter,
             Storage& storage, LinkResolver& resolver, WindowHost& windows, Clock clock);
  ~LinkRouter();

  /// Called with the link and the problem when a link cannot reach a browser that a rule chose.
  using LostLinkHandler = std::function<void(const std::string& link, const std::string& problem)>;
  /// Called once a browser a rule chose has started with the link, before the process may end:
  /// the browser, the link, what decided (as `selectBrowser` says it) and the source.
  using RoutedHandler =
      std::function<void(const Browser& browser, const std::string& link, const std::string& rule,
                         const std::optional<FocusAppInfo>& source)>;

  /// Links handed to the program: logs them, reads the source application (unless one is
  /// `given`) and routes each link in turn. A decided link opens before any window work; the
  /// window shows the picker once a link waits for the network or for the user.
  void openURLs(const std::vector<std::string>& urls,
                std::optional<FocusAppInfo> given = std::nullopt);

  /// From now on every link's road ends at `end` instead of a launch (for `corvane explain`).
  void routeInto(RouteEnd* end) { end_ = end; }
  void onLinkLost(LostLinkHandler handler) { lost_ = std::move(handler); }
  void onRouted(RoutedHandler handler) { routed_ = std::move(handler); }

  /// True while a link taken in is neither opened nor offered yet: it waits for its expansion,
  /// or for the links handed over with it to be routed first.
  bool hasLinksInFlight() const { return inFlight_ > 0; }

  /// The program is ending: links still waiting for the network are decided now, unexpanded,
  /// and an answer that comes later is ignored.
  void finishWithoutWaiting();

 private:
  class Launch;
  struct Expansion {
    std::string link;
    LinkSource source;
    /// The rewrites done before expansion, by index: none of them runs again after it.
    std::vector<bool> rewritesUsed;
  };

  void routeLink(std::string link, LinkSource source);
  std::string rewriteIfConfigured(std::string link, std::vector<bool>& used);
  std::string stripIfEnabled(std::string link) const;
  void decide(const std::string& link, const LinkSource& source);
  void expanded(unsigned id, ResolveResult result);

  AppState& appState_;
  const Applications& applications_;
  Storage& storage_;
  LinkResolver& resolver_;
  Clock clock_;
  LostLinkHandler lost_;
  RoutedHandler routed_;
  /// What decided the link being handed to its browser, and where it came from.
  std::string decidedBy_;
  std::optional<FocusAppInfo> decidedSource_;
  std::unique_ptr<Launch> launch_;
  RouteEnd* end_;
  std::size_t inFlight_ = 0;
  std::map<unsigned, Expansion> expansions_;
  ConfiguredRewrites rewrites_;
  unsigned nextExpansion_ = 0;
};

}  // namespace corvane
