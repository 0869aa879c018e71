/*
 * Opens a link in one configured browser: finds its application, logs the launch arguments and
 * passes both to Workspace.
 */
#include <string>
#include <vector>

#include "Log.h"
#include "config/Config.h"
#include "routing/Workspace.h"

namespace corvane {

namespace {

// ["a", "b"], or [] when there are none.
std::string quotedList(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"' + items[i] + '"';
  }
  return text + "]";
}

}  // namespace

void Browser::open(const std::string& link, bool quitAfterwards, Workspace& workspace) const {
  const auto application = applicationURL(workspace);
  // Without an application nothing is launched, and terminate is not called even if quitAfterwards
  // is set.
  if (!application) return;
  const std::vector<std::string> launchArguments = arguments.value_or(std::vector<std::string>{});
  Log::shared().log(quotedList(launchArguments), Log::Level::debug);
  workspace.openLinks(*application, {link}, launchArguments);
  // Comes last, since the link has to be handed over before termination is requested.
  if (quitAfterwards) workspace.terminate();
}

}  // namespace corvane
