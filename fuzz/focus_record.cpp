// The focus record the agent writes and Corvane reads back from the preferences store. The
// store is a file in the user's home that any program of the user can write, so Corvane must
// take any bytes there. A record that decodes encodes to one that decodes to the same record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzCheck.h"
#include "storage/FocusAppInfo.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = FocusAppInfo::decode(text);
  if (const auto* error = std::get_if<std::string>(&decoded)) {
    fuzz::require(!error->empty(), "a refused record says why", text);
    return 0;
  }
  const FocusAppInfo& info = std::get<FocusAppInfo>(decoded);
  fuzz::require(std::isfinite(info.timestamp.time_since_epoch().count()),
                "a decoded timestamp is a finite number", text);
  const std::string encoded = info.encode();
  const auto again = FocusAppInfo::decode(encoded);
  const auto* back = std::get_if<FocusAppInfo>(&again);
  fuzz::require(back != nullptr, "an encoded record decodes", encoded);
  fuzz::require(back->desktopId == info.desktopId && back->name == info.name,
                "the names survive encoding", encoded);
  // Seconds since 2001 and since 1970 differ by a constant, so the last bit may move.
  const double before = info.timestamp.time_since_epoch().count();
  const double after = back->timestamp.time_since_epoch().count();
  fuzz::require(std::abs(after - before) <= 1e-9 * std::max(1.0, std::abs(before)) + 1e-6,
                "the timestamp survives encoding", encoded);
  (void)info.debugDescription();
  return 0;
}
