#pragma once

#include <string>

namespace corvane {

/// Where the agent's messages go: its standard error (the session's journal or error file), or,
/// for an agent that Corvane started with its output on /dev/null, Corvane's log.
void sayToLog();

/// One message, prefixed "corvane-agent: " on standard error.
void say(const std::string& message);

}  // namespace corvane
