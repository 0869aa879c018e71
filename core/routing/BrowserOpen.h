#pragma once

#include <functional>
#include <string>

#include "config/Config.h"
#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"

namespace corvane {

/// Hands `link` to the application of `browser`, its configured arguments before the link (in
/// a dry run, only works out the command). A link that fits a form of routing/ApplicationLinks.h
/// goes in its application form to an entry whose MimeType takes that scheme (logged, and in the
/// result's `applicationLink`); every other entry gets `link` as it is. The error when the
/// browser's desktop entry cannot be found or its program cannot be started.
LaunchResult openInBrowser(const Browser& browser, const std::string& link,
                           const Applications& applications, ApplicationStarter& starter,
                           LaunchMode mode = LaunchMode::start);

/// Called with the link and the problem when `Browser::open` cannot start the browser. Without
/// one, the failure is only logged. (The picker does not use it: it keeps the link offered.)
void setBrowserFailureHandler(
    std::function<void(const std::string& link, const std::string& problem)> handler);

}  // namespace corvane
