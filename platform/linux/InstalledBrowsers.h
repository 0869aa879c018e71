#pragma once

#include <vector>

#include "config/ConfigLoader.h"

namespace corvane::xdg {

/// The web browsers installed here, for the first configuration: visible desktop entries that
/// take https links and whose program exists, by XDG precedence, Corvane itself left out.
std::vector<InstalledBrowser> installedWebBrowsers();

}  // namespace corvane::xdg
