#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class DomainParser {
 public:
  /// The host of the URL `text` denotes, as written (not lower-cased); none without one.
  static std::optional<std::string> extractHost(std::string_view text);
};

/// True when the link has a host and the non-empty `rule` occurs in it, case-sensitively: in
/// the host as written, or, for an international host, in its other form (Unicode for
/// "xn--" labels, ASCII for non-ASCII characters).
bool matchesDomain(std::string_view link, std::string_view rule);

}  // namespace corvane
