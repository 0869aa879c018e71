#pragma once

#include <optional>
#include <string>

namespace corvane {

/// Tells the user that a link could not be delivered, where they are looking: on standard error
/// when it is a terminal, and always as a desktop notification (org.freedesktop.Notifications
/// on the session bus). `problem` names what went wrong, with the file and position where there
/// is one. Logs nothing: the caller has logged its own line, once.
void tellUser(const std::string& problem, const std::optional<std::string>& link);

/// Tells the user, the same two ways, of a problem that costs no link: Corvane goes on in a
/// lesser way, and the user should know why. Logs nothing either.
void warnUser(const std::string& summary, const std::string& problem);

}  // namespace corvane
