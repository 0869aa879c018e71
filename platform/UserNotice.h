#pragma once

#include <optional>
#include <string>

namespace corvane {

/// Tells the user that a link could not be delivered, where they are looking: on standard error
/// when it is a terminal, and always as a desktop notification (org.freedesktop.Notifications
/// on the session bus). `problem` names what went wrong, with the file and position where there
/// is one. Logs nothing: the caller has logged its own line, once.
void tellUser(const std::string& problem, const std::optional<std::string>& link);

}  // namespace corvane
