#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/Applications.h"
#include "platform/linux/AppMatcher.h"

namespace corvane {

/// The session's applications as freedesktop describes them: desktop entries by XDG lookup,
/// browser profiles from the browsers' own files, and processes and X11 windows mapped to
/// entries.
class LinuxApplications : public Applications {
 public:
  std::optional<std::filesystem::path> entryPath(std::string_view desktopId) const override;
  std::optional<std::string> unusableReason(std::string_view desktopId) const override;
  std::optional<std::string> applicationName(std::string_view desktopId) const override;
  bool handlesScheme(std::string_view desktopId, std::string_view scheme) const override;
  std::vector<InstalledApplication> installedApplications() const override;
  std::optional<BrowserProfiles> browserProfiles(std::string_view desktopId) const override;
  std::optional<BrowserFamily> browserFamily(std::string_view desktopId) const override;
  std::vector<RunningApplication> runningApplications() const override;

 private:
  // Scanning every desktop entry costs a few milliseconds: done once, on first need.
  mutable std::once_flag matcherOnce_;
  mutable std::unique_ptr<xdg::AppMatcher> matcher_;
};

}  // namespace corvane
