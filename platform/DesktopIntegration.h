#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// What the windows and the program's start ask of the desktop beyond routing: icons, the
/// default browser and the agent's autostart. Failures come back as text.
class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;

  /// The Icon value of the entry with this desktop file id, or none.
  virtual std::optional<std::string> applicationIcon(std::string_view desktopId) const = 0;

  /// Desktop file id (without ".desktop") of the default handler of a URI scheme, or none.
  virtual std::optional<std::string> defaultHandler(std::string_view scheme) const = 0;

  /// Makes `desktopId` the default for http, https and text/html; the error text on failure.
  virtual std::optional<std::string> setDefaultBrowser(std::string_view desktopId) = 0;

  /// Writes the agent's autostart entry and starts the agent when it is not running; the
  /// error text on failure.
  virtual std::optional<std::string> registerAutostart() = 0;

  /// Tells the user what an action they took did, where the window that took it may be gone:
  /// a desktop notification under `summary`. Nothing when there is no one to tell.
  virtual void notify(const std::string& summary, const std::string& message) = 0;
};

}  // namespace corvane
