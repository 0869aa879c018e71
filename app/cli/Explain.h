#pragma once

#include "cli/CommandLine.h"

namespace corvane {

/// `corvane explain LINK`: takes the link down the routing road a launch takes, opening nothing,
/// and prints each step. 0 when a rule decides, 3 when the picker would be needed, 1 on error.
int runExplain(const CommandLine& line);

}  // namespace corvane
