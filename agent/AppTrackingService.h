#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FocusRecordWriter.h"
#include "Info.h"

namespace corvane {

class Storage;

/// The agent's own desktop file id; its activations are not recorded.
inline constexpr std::string_view kAgentDesktopId = "org.corvane.agent";

/// An application that became frontmost, as far as the desktop could tell.
struct RunningApp {
  std::optional<std::string> desktopId;
  std::optional<std::string> localizedName;
};

/// Keeps the current and the previous frontmost application and writes both as focus records
/// ("current-app", "previous-app") after every change, waiting out another writer that holds
/// the database. The records live only in memory and in the preferences database; the service
/// never reads them back.
class AppTrackingService {
 public:
  using Clock = std::function<Date()>;

  /// `instance`: the agent's id (AgentLock), written into every record; `outcome` is told
  /// whether each write was saved.
  explicit AppTrackingService(
      Storage& storage, std::optional<std::string> ownDesktopId = std::string(kAgentDesktopId),
      Clock clock = systemNow, FocusRecordWriter::Retry retry = FocusRecordWriter::Retry(),
      std::string instance = {}, FocusRecordWriter::Outcome outcome = {});

  /// Records the application in front at start; nothing is written when there is none.
  void captureFrontmostApp(const std::optional<RunningApp>& frontmost);
  /// Shifts the current record into the previous one and records the activated application.
  /// The agent's own activations are ignored; repeated activations of one application are not.
  void appDidActivate(const std::optional<RunningApp>& app);
  /// The agent can no longer see which application is in front: both records say so (and
  /// why) at once, and name no application, so that no rule takes them for the truth; the next
  /// activation starts afresh.
  void lostSight(const std::string& why);
  /// The workspace in front (0 and "" for none known): each record made from now on names it,
  /// and the current record, if any, is saved again with it, since the application in front
  /// is now on that workspace.
  void workspaceChanged(int number, const std::string& name);

  const std::optional<Info>& currentApp() const { return currentApp_; }
  const std::optional<Info>& previousApp() const { return previousApp_; }
  /// True while the latest records wait for a busy database.
  bool writing() const { return writer_.waiting(); }

  static Date systemNow();

 private:
  Info makeRecord(const RunningApp& app) const;
  void saveApps();

  std::optional<std::string> ownDesktopId_;
  Clock clock_;
  std::string instance_;
  FocusRecordWriter writer_;
  std::optional<Info> currentApp_;
  std::optional<Info> previousApp_;
  int workspace_ = 0;
  std::string workspaceName_;
};

}  // namespace corvane
