#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigLoader.h"

namespace corvane {

class Applications;

/// `corvane list-browsers`: each of `installed` on a line (desktop id, name, family and where
/// its profiles are), then one indented line per profile with the option that selects it.
std::string listBrowsersText(const std::vector<InstalledBrowser>& installed,
                             const Applications& applications);

/// `corvane list-browsers --toml`: `[[browsers]]` tables to paste into the configuration, one
/// per profile (one without `profile` for a browser that has none), with distinct shortcuts.
std::string listBrowsersToml(const std::vector<InstalledBrowser>& installed,
                             const Applications& applications);

/// What `corvane list-browsers` says when it finds no browser: that none was found, how Corvane
/// finds them (desktop entries taking https links whose program exists, in `searched`), and
/// what to do about it.
std::string noBrowsersFoundText(const std::vector<std::filesystem::path>& searched);

}  // namespace corvane
