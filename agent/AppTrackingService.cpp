#include "AppTrackingService.h"

#include <exception>
#include <utility>

namespace corvane {

namespace {

constexpr std::string_view kUnknown = "unknown";

/// A record that cannot be encoded (for instance a name that is not UTF-8) is not written;
/// its key keeps the earlier value.
std::optional<Info> encodable(const std::optional<Info>& record) {
  if (!record) return std::nullopt;
  // Encoding is only a trial here: its result is dropped, and the caller gets the record itself if
  // nothing was thrown.
  try {
    (void)record->encode();
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

AppTrackingService::AppTrackingService(Storage& storage, std::optional<std::string> ownDesktopId,
                                       Clock clock, FocusRecordWriter::Retry retry,
                                       std::string instance, FocusRecordWriter::Outcome outcome)
    : ownDesktopId_(std::move(ownDesktopId)),
      clock_(std::move(clock)),
      instance_(std::move(instance)),
      writer_(storage, retry, std::move(outcome)) {}

Date AppTrackingService::systemNow() {
  return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

void AppTrackingService::captureFrontmostApp(const std::optional<RunningApp>& frontmost) {
  if (!frontmost) return;
  previousApp_ = currentApp_;
  currentApp_ = makeRecord(*frontmost);
  saveApps();
}

void AppTrackingService::appDidActivate(const std::optional<RunningApp>& app) {
  if (!app) return;
  // Compared as optionals: two absent identifiers count as the same application.
  if (app->desktopId == ownDesktopId_) return;
  // The shift must come before the new record is made current. Activations A, B, B leave B in both
  // fields.
  previousApp_ = currentApp_;
  currentApp_ = makeRecord(*app);
  saveApps();
}

void AppTrackingService::lostSight(const std::string& why) {
  // Without this reset, the next activation would move a record from before the gap into previous.
  currentApp_.reset();
  previousApp_.reset();
  const Info unseen = Info::unseenBy(instance_, why, clock_());
  writer_.save(encodable(unseen), encodable(unseen));
}

Info AppTrackingService::makeRecord(const RunningApp& app) const {
  Info record{app.desktopId.value_or(std::string(kUnknown)),
              app.localizedName.value_or(std::string(kUnknown)), clock_()};
  record.agent = instance_;
  record.workspace = workspace_;
  record.workspaceName = workspaceName_;
  return record;
}

void AppTrackingService::workspaceChanged(int number, const std::string& name) {
  if (number == workspace_ && name == workspaceName_) return;
  workspace_ = number > 0 ? number : 0;
  workspaceName_ = workspace_ > 0 ? name : std::string();
  if (!currentApp_) return;
  currentApp_->workspace = workspace_;
  currentApp_->workspaceName = workspaceName_;
  saveApps();
}

void AppTrackingService::saveApps() {
  writer_.save(encodable(currentApp_), encodable(previousApp_));
}

}  // namespace corvane
