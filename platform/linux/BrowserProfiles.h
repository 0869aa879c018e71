#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/Applications.h"
#include "platform/linux/DesktopEntry.h"

namespace corvane::xdg {

/// Where a browser installed by this entry keeps its profiles, and how it selects one.
struct ProfileHome {
  BrowserFamily family = BrowserFamily::chromium;
  /// Chromium: the directory of `Local State`; Firefox: the directory of `profiles.ini`.
  std::filesystem::path location;
};

/// The family and profile directory of the browser that `entry` starts, from the table of
/// known browsers: by the entry's id, else by the program its Exec runs (through `env` and
/// `flatpak run`). Flatpak and Snap installs keep their profiles under ~/.var/app/ID and
/// ~/snap/NAME/common. None for a browser not in the table. Reads no file but the entry.
std::optional<ProfileHome> profileHome(const DesktopEntry& entry);

/// The profiles listed in `directory`/Local State (profile.info_cache), "Default" first, the
/// last used one marked as the default; empty when the file is missing or unreadable.
std::vector<BrowserProfile> readChromiumProfiles(const std::filesystem::path& directory);

/// The profiles of `directory`/profiles.ini in their order there; the ones an install starts
/// by default (installs.ini, or the [Install…] groups of profiles.ini, else Default=1) marked.
std::vector<BrowserProfile> readFirefoxProfiles(const std::filesystem::path& directory);

/// readChromiumProfiles on the text of a Local State.
std::vector<BrowserProfile> chromiumProfilesFromLocalState(std::string_view text);

/// readFirefoxProfiles on the texts of profiles.ini and installs.ini (empty when missing).
std::vector<BrowserProfile> firefoxProfilesFromIni(std::string_view profilesIni,
                                                   std::string_view installsIni);

/// The profiles of the browser whose desktop entry has this id, none when the entry is not
/// installed or not of a known family.
std::optional<BrowserProfiles> browserProfiles(std::string_view desktopId);

}  // namespace corvane::xdg
