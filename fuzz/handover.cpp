// The message a later launch hands to the running instance over its socket. Any program of the
// user can connect and send anything, in pieces, so the instance must take any bytes: a message
// is decoded whole or asked to wait for more, never read past its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzCheck.h"
#include "platform/HandOverMessage.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = handover::decode(bytes);
  const auto* whole = std::get_if<handover::Decoded>(&decoded);
  if (!whole) return 0;
  fuzz::require(whole->size > 0 && whole->size <= bytes.size(), "a message lies within its bytes",
                bytes);
  for (const auto& link : whole->message.links) {
    fuzz::require(link.empty() || link.front() != '-',
                  "no link taken over could be read as an option", bytes);
  }
  // What arrived in pieces is the same message once the last piece is there.
  fuzz::require(std::holds_alternative<handover::Incomplete>(
                    handover::decode(bytes.substr(0, whole->size - 1))),
                "a message cut short waits for more", bytes);
  const auto again = handover::decode(bytes.substr(0, whole->size));
  const auto* same = std::get_if<handover::Decoded>(&again);
  fuzz::require(same && same->message.links == whole->message.links &&
                    same->message.startupToken == whole->message.startupToken,
                "trailing bytes do not change a message", bytes);
  if (const auto encoded = handover::encode(whole->message.links, whole->message.startupToken)) {
    const auto back = handover::decode(*encoded);
    const auto* roundTrip = std::get_if<handover::Decoded>(&back);
    fuzz::require(roundTrip && roundTrip->message.links == whole->message.links &&
                      roundTrip->message.startupToken == whole->message.startupToken &&
                      roundTrip->size == encoded->size(),
                  "a message sent again arrives the same", *encoded);
  }
  return 0;
}
