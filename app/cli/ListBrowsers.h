#pragma once

#include <string>
#include <vector>

#include "config/ConfigLoader.h"

namespace corvane {

class Workspace;

/// `corvane list-browsers`: each of `installed` on a line (desktop id, name, family and where
/// its profiles are), then one indented line per profile with the option that selects it.
std::string listBrowsersText(const std::vector<InstalledBrowser>& installed,
                             const Workspace& workspace);

/// `corvane list-browsers --toml`: `[[browsers]]` tables to paste into the configuration, one
/// per profile (one without `profile` for a browser that has none), with distinct shortcuts.
std::string listBrowsersToml(const std::vector<InstalledBrowser>& installed,
                             const Workspace& workspace);

}  // namespace corvane
