#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "routing/RouteReport.h"
#include "storage/Storage.h"

namespace corvane {

/// What an expansion that was not asked for answers (`explain --no-expand`, the settings
/// window's "Try a link").
inline constexpr std::string_view kExpansionNotAsked = "not asked (--no-expand)";

/// The query items of `before` that `after` no longer has ("utm_source=mail").
std::vector<std::string> removedQueryItems(const std::string& before, const std::string& after);

/// The report as `explain` prints it, in text or as one JSON document, with what the store
/// holds of the source application (the record, its age at `now` and its writer) beside it.
std::string explainText(const RouteReport& report, const SourceReading& store, Date now);
std::string explainJson(const RouteReport& report, const SourceReading& store, Date now);

}  // namespace corvane
