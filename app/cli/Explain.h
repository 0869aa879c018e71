#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "routing/RouteReport.h"
#include "storage/Storage.h"

namespace corvane {

/// `corvane explain LINK`: takes the link down the routing road a launch takes, opening nothing,
/// and prints each step. 0 when a rule decides, 3 when the picker would be needed, 1 on error.
int runExplain(const CommandLine& line);

/// The query items of `before` that `after` no longer has ("utm_source=mail").
std::vector<std::string> removedQueryItems(const std::string& before, const std::string& after);

/// The report as `explain` prints it, in text or as one JSON document, with what the store
/// holds of the source application (the record, its age at `now` and its writer) beside it.
std::string explainText(const RouteReport& report, const SourceReading& store, Date now);
std::string explainJson(const RouteReport& report, const SourceReading& store, Date now);

}  // namespace corvane
