#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/Launcher.h"

namespace corvane::handover {

/// What one launch hands to the running instance.
struct Message {
  std::vector<std::string> links;
  std::optional<xdg::StartupToken> startupToken;
  /// Version 3 senders confirm after the instance's acknowledgement, and only a confirmed
  /// message is acted on; older senders' messages count as soon as they are acknowledged.
  bool awaitsCommit = false;
};

/// The instance's answer once a whole message has arrived, and the sender's confirmation.
constexpr char kAcknowledge = 0x06;
constexpr char kCommit = 0x43;

/// Everything one sender may send; a message beyond it is refused rather than buffered.
constexpr std::size_t kMaxMessageBytes = std::size_t{8} << 20;

/// The bytes of a version 3 message; none when it would exceed `kMaxMessageBytes`.
std::optional<std::string> encode(const std::vector<std::string>& links,
                                  const std::optional<xdg::StartupToken>& startupToken);

/// More bytes are needed.
struct Incomplete {};
/// Not a message any version sends, or beyond the limits.
struct Invalid {};
struct Decoded {
  Message message;
  /// How many of the bytes it took.
  std::size_t size;
};

/// Decodes the message at the start of `bytes`, which may hold only part of it.
std::variant<Incomplete, Invalid, Decoded> decode(std::string_view bytes);

}  // namespace corvane::handover
