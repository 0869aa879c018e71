/*
 * Sends messages to standard error until sayToLog() starts the shared log's writer and sets the
 * atomic flag that say() checks.
 */
#include "AgentOutput.h"

#include <atomic>
#include <cstdio>

#include "Log.h"

namespace corvane {

namespace {

std::atomic<bool> toLog{false};

}  // namespace

void sayToLog() {
  Log::shared().startWriter();
  toLog = true;
}

void say(const std::string& message) {
  if (toLog) {
    Log::shared().log("corvane-agent: " + message, Log::Level::error);
    return;
  }
  std::fprintf(stderr, "corvane-agent: %s\n", message.c_str());
}

}  // namespace corvane
