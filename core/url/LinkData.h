#pragma once

#include <string_view>

/// The text of the project's data files about links, as they stand in data/.
namespace corvane::linkdata {

/// data/tracking-parameters.txt
std::string_view trackingParameters();
/// data/redirect-wrappers.txt
std::string_view redirectWrappers();

}  // namespace corvane::linkdata
