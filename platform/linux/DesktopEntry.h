#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::xdg {

/// The [Desktop Entry] group of one .desktop file (Desktop Entry Specification 1.5).
struct DesktopEntry {
  /// Desktop file id without ".desktop" (sub-folders of applications/ joined with '-').
  std::string id;
  std::filesystem::path file;
  /// Keys of the [Desktop Entry] group, values unescaped; localized keys kept as "Name[de]".
  std::map<std::string, std::string, std::less<>> keys;

  std::optional<std::string> value(std::string_view key) const;
  /// Name, localized for the current locale when the entry has a translation.
  std::string name() const;

  static std::optional<DesktopEntry> load(const std::filesystem::path& file, std::string id);
};

/// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications/, in order.
std::vector<std::filesystem::path> applicationDirectories();

/// The file of the desktop entry with this id (without ".desktop"), by XDG precedence.
std::optional<std::filesystem::path> findDesktopEntry(std::string_view id);

/// Every visible desktop entry, each id once (the first by XDG precedence).
std::vector<DesktopEntry> allDesktopEntries();

}  // namespace corvane::xdg
