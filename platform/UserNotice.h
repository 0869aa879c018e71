#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Tells the user that a link could not be delivered, where they are looking: on standard error
/// when it is a terminal, and always as a desktop notification (org.freedesktop.Notifications
/// on the session bus). `problem` names what went wrong, with the file and position where there
/// is one. Logs nothing: the caller has logged its own line, once.
void tellUser(const std::string& problem, const std::optional<std::string>& link);

/// Tells the user of a problem that costs no link (Corvane goes on in a lesser way, and the user
/// should know why): on standard error when it is a terminal, and as a desktop notification
/// under `summary` once a session for each `topic` (a file name), since every link starts
/// Corvane anew and a notice per link would bury the user. The runtime directory, which lives
/// as long as the session, remembers what was told; without one, each start tells. Logs
/// nothing either.
void warnUserOnce(std::string_view topic, const std::string& summary, const std::string& problem);

/// Tells the user what an action they took did, where the window that took it is gone: a
/// desktop notification under `summary`. Logs nothing.
void inform(const std::string& summary, const std::string& message);

}  // namespace corvane
