#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/Config.h"
#include "desktop/Applications.h"

namespace corvane {

/// The configured profile of an entry, as options for its browser.
struct ProfileSelection {
  /// The browser's own option for the profile; empty without one.
  std::vector<std::string> options;
  /// Why a configured profile gives no option (unknown family, unknown profile); the browser
  /// then starts in whatever profile it picks itself.
  std::optional<std::string> problem;
};

/// The profile options of `browser`. Asks for the browser's profiles only when
/// the entry has a `profile`; an entry without one costs nothing here.
ProfileSelection selectProfile(const Browser& browser, const Applications& applications);

/// The profile of `profiles` that `wanted` names: by the name the browser shows, else by
/// Chromium's directory ("Profile 3"), which some users know from `arguments`.
const BrowserProfile* findProfile(const BrowserProfiles& profiles, std::string_view wanted);

/// `--profile-directory=DIR` for Chromium and its kin, `-P NAME` for Firefox and its kin.
std::vector<std::string> profileOptions(BrowserFamily family, const BrowserProfile& profile);

/// The option that opens a private window: `--incognito` for Chromium and its kin,
/// `--private-window` for Firefox and its kin.
std::string privateWindowOption(BrowserFamily family);

/// "chromium" or "firefox".
std::string_view familyName(BrowserFamily family);

}  // namespace corvane
