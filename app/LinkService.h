#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "config/BrowsersModel.h"
#include "platform/GLibDispatcher.h"
#include "platform/SingleInstance.h"
#include "platform/UiLibrary.h"
#include "platform/linux/LinuxWorkspace.h"
#include "routing/LinkRouter.h"
#include "storage/KeptLinks.h"
#include "url/LinkResolver.h"

namespace corvane {

/// The life of a process that routes links: it takes the single instance (or hands its links
/// to the process that has it), routes its links and those handed over later, shows the window
/// when one is needed, and ends once no link needs it any more, or when the session ends it,
/// keeping what the picker still offered.
class LinkService {
 public:
  LinkService(int& argc, char** argv, std::vector<std::string> links);
  ~LinkService();
  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  /// Runs until the process ends; its exit status.
  int run();

 private:
  /// Takes the single instance; the exit status when this process is done already (its links
  /// handed over or refused).
  std::optional<int> acquireInstance();
  /// Loads the configuration and builds what routes links with it; false when there is none.
  bool start();
  /// The links to route first: this process's own, then those kept when an earlier instance
  /// was made to end.
  std::vector<std::string> linksToRoute() const;
  /// Receives the links of later launches from here on.
  void listen();

  void exitNow();
  void exitUnlessNeeded();
  void linkLost(const std::string& link, const std::string& problem);
  void windowFailed(const std::string& reason);
  void terminated(int signal);
  void closeInstance();
  std::optional<std::string> firstLink() const;

  int& argc_;
  char** argv_;
  const std::vector<std::string> links_;
  std::unique_ptr<SingleInstance> instance_;
  std::shared_ptr<const Config> config_;
  std::unique_ptr<LinuxWorkspace> workspace_;
  std::unique_ptr<BrowsersModel> browsers_;
  std::unique_ptr<AppState> appState_;
  std::unique_ptr<GLibDispatcher> dispatcher_;
  std::unique_ptr<LinkResolver> resolver_;
  std::unique_ptr<UiLibrary> windows_;
  std::unique_ptr<LinkRouter> router_;
  const KeptLinks kept_;
  int exitStatus_ = 0;
  bool exitAsked_ = false;
  // While a termination signal is handled, nothing ends the process but its handler.
  bool ending_ = false;
  bool windowFailureTold_ = false;
};

}  // namespace corvane
