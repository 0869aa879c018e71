#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/FocusAppInfo.h"
#include "url/URLCleaner.h"

namespace corvane {

class AppState;
struct RouteReport;
class LinkResolver;
class Storage;
class Workspace;

/// The windows, as the routing road sees them.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  /// Centres and raises the window; queued, so it runs after the current work on the main
  /// thread.
  virtual void showWindows() = 0;
};

/// The road of one link: intake, cleaning, expansion, selection, then a browser or the picker.
/// Runs on the main thread; expansion is its only suspension.
class LinkRouter {
 public:
  using Clock = std::function<Date()>;

  LinkRouter(AppState& appState, Workspace& workspace, Storage& storage, LinkResolver& resolver,
             WindowHost& windows, Clock clock);

  /// Called with the link and the problem when a link cannot reach a browser that a rule chose.
  using LostLinkHandler = std::function<void(const std::string& link, const std::string& problem)>;

  /// Links handed to the program: logs them, reads the source application (unless one is
  /// `given`) and routes each link in turn. A decided link opens before any window work; the
  /// window shows the picker once a link waits for the network or for the user. An explanation
  /// takes the first link only.
  void openURLs(const std::vector<std::string>& urls,
                std::optional<FocusAppInfo> given = std::nullopt);

  /// From now on every step is written into `report`, and nothing is opened or shown: the road
  /// is taken as far as the decision and stops there.
  void explainInto(RouteReport* report) { report_ = report; }
  void onLinkLost(LostLinkHandler handler) { lost_ = std::move(handler); }

  /// True while a link taken in is neither opened nor offered yet: it waits for its expansion,
  /// or for the links handed over with it to be routed first.
  bool hasLinksInFlight() const { return inFlight_ > 0; }

  /// The program is ending: links still waiting for the network are decided now, unexpanded,
  /// and an answer that comes later is ignored.
  void finishWithoutWaiting();

 private:
  struct Expansion {
    std::string link;
    std::optional<FocusAppInfo> sourceApp;
  };

  void routeLink(std::string link, std::optional<FocusAppInfo> sourceApp);
  std::string stripIfEnabled(std::string link) const;
  void decide(const std::string& link, const std::optional<FocusAppInfo>& sourceApp);
  void expanded(unsigned id, ResolveResult result);
  void switchToPicker();

  AppState& appState_;
  Workspace& workspace_;
  Storage& storage_;
  LinkResolver& resolver_;
  WindowHost& windows_;
  Clock clock_;
  RouteReport* report_ = nullptr;
  LostLinkHandler lost_;
  std::size_t inFlight_ = 0;
  std::map<unsigned, Expansion> expansions_;
  unsigned nextExpansion_ = 0;
};

}  // namespace corvane
