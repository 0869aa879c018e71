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
/// JSON {"bundleIdentifier":..,"name":..,"timestamp":seconds since 2001-01-01 UTC,
/// "agent":..,"sight":..,"why":..,"workspace":..,"workspaceName":..}. The first three members
/// are all that earlier versions read and write; the others say who wrote the record, whether
/// it could see focus then and on which workspace, and are left out when empty, so records of
/// either version decode in both.
struct FocusAppInfo {
  /// Whether the writer saw the application in front when it wrote the record.
  enum class Sight {
    /// It did (and every record of an agent that does not say).
    watching,
    /// It had lost its way of seeing focus; the record names no application, so that earlier
    /// versions, which do not read this member, match no rule with it either.
    unseen,
  };

  std::string desktopId;
  std::string name;
  Date timestamp;
  /// The agent instance that wrote the record (32 hex digits, as in its lock file); empty in a
  /// record of an agent that did not say.
  std::string agent{};
  Sight sight = Sight::watching;
  /// Why the writer could not see focus; only with Sight::unseen.
  std::string why{};
  /// The workspace (virtual desktop) in front, 1-based as desktops show them, and its name;
  /// 0 and empty where the desktop does not say.
  int workspace = 0;
  std::string workspaceName{};

  bool operator==(const FocusAppInfo&) const = default;

  /// desktopId + " - " + name, and the workspace where known
  std::string debugDescription() const;
  /// Whether `wanted` names the record's workspace: its number ("3") or its name. Never for a
  /// record without one.
  bool onWorkspace(std::string_view wanted) const;

  std::string encode() const;
  /// The record, or the decoder's description of why the text is not one.
  static std::variant<FocusAppInfo, std::string> decode(std::string_view json);

  /// A record saying that `agent` cannot see which application is in front, and why.
  static FocusAppInfo unseenBy(std::string agent, std::string why, Date now);
};

}  // namespace corvane
