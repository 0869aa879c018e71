#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

/// An instant with fractional seconds, as the preferences and focus records keep it.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

/// Seconds between 1970-01-01 and 2001-01-01 UTC, the epoch of focus-record timestamps.
inline constexpr double kReferenceDateOffset = 978307200.0;

/// The record of a frontmost application, exchanged between the agent and Corvane as compact
/// JSON {"bundleIdentifier":..,"name":..,"timestamp":seconds since 2001-01-01 UTC}.
struct FocusAppInfo {
  std::string bundleIdentifier;
  std::string name;
  Date timestamp;

  bool operator==(const FocusAppInfo&) const = default;

  /// bundleIdentifier + " - " + name
  std::string debugDescription() const;

  std::string encode() const;
  /// The record, or the decoder's description of why the text is not one.
  static std::variant<FocusAppInfo, std::string> decode(std::string_view json);
};

}  // namespace corvane
