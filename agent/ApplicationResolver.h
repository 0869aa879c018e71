#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AppTrackingService.h"
#include "platform/linux/AppMatcher.h"

namespace corvane {

/// Names the application a window belongs to: its desktop entry's id and name, or, for a window
/// that no entry claims, its WM_CLASS class for both.
class ApplicationResolver {
 public:
  /// Loads the desktop entries of the XDG data directories.
  ApplicationResolver();

  RunningApp resolve(const xdg::WindowIdentity& window);

 private:
  /// Directories and their modification times; a changed value means entries were added,
  /// removed or replaced since the last load.
  using Signature = std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>>;
  static Signature currentSignature();
  void reload();

  xdg::AppMatcher matcher_;
  Signature signature_;
};

}  // namespace corvane
