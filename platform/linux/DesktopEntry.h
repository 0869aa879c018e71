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
  /// Whether MimeType lists `type` ("x-scheme-handler/zoommtg"), compared without regard to
  /// case as MIME types are; spaces around an item are ignored.
  bool hasMimeType(std::string_view type) const;

  /// Why the entry cannot start its application, or none when it can. As GIO and the desktops
  /// judge it: a TryExec or Exec program that is not an executable file (a path as written,
  /// else the first of that name in $PATH), or an Exec that does not parse. Unlike GIO, an entry
  /// without Exec is unusable too: Corvane starts applications only through Exec.
  std::optional<std::string> unusableReason() const;

  static std::optional<DesktopEntry> load(const std::filesystem::path& file, std::string id);
};

/// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications/, in order.
std::vector<std::filesystem::path> applicationDirectories();

/// The file of the desktop entry with this id (without ".desktop"), by XDG precedence, when that
/// entry is usable (installed, in the desktops' sense); an unusable one gives way to the next
/// of lower precedence, as in GIO.
std::optional<std::filesystem::path> findDesktopEntry(std::string_view id);

/// Why the entry with this id is not installed although there is one: the reason of the first
/// unusable entry by XDG precedence, with its file. None when one is usable, when the id is
/// hidden, or when there is no entry at all.
std::optional<std::string> unusableEntryReason(std::string_view id);

/// Every visible desktop entry, each id once (the first by XDG precedence).
std::vector<DesktopEntry> allDesktopEntries();

}  // namespace corvane::xdg
