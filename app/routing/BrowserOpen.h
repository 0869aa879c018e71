#pragma once

#include <functional>
#include <string>

#include "config/Config.h"
#include "routing/Workspace.h"

namespace corvane {

/// Hands `link` to the application of `browser`, its configured arguments before the link (in
/// a dry run, only works out the command). The error when the browser's desktop entry cannot be
/// found or its program cannot be started.
LaunchResult openInBrowser(const Browser& browser, const std::string& link, Workspace& workspace,
                           LaunchMode mode = LaunchMode::start);

/// Called with the link and the problem when a browser chosen in a window cannot be started;
/// the program tells the user and ends with a failure. Without one, the failure is only logged.
void setBrowserFailureHandler(
    std::function<void(const std::string& link, const std::string& problem)> handler);

}  // namespace corvane
