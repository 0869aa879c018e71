#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

/// Why a short link could not be expanded; `description` is what the log shows.
struct ResolveError {
  enum class Kind {
    timedOut,
    unsupportedURL,
    cannotFindHost,
    cannotConnect,
    badServerResponse,
    other
  };
  Kind kind;
  std::string description;
};

using ResolveResult = std::variant<std::string, ResolveError>;

/// The kind's name as written in the enum ("timedOut", ...); starts each `description`.
inline std::string_view kindName(ResolveError::Kind kind) {
  switch (kind) {
    case ResolveError::Kind::timedOut:
      return "timedOut";
    case ResolveError::Kind::unsupportedURL:
      return "unsupportedURL";
    case ResolveError::Kind::cannotFindHost:
      return "cannotFindHost";
    case ResolveError::Kind::cannotConnect:
      return "cannotConnect";
    case ResolveError::Kind::badServerResponse:
      return "badServerResponse";
    case ResolveError::Kind::other:
      return "other";
  }
  return "other";
}

class URLCleaner {
 public:
  /// Query items whose percent-decoded name starts with one of these (case-sensitively) are
  /// tracking attributes. Built in, not configurable.
  static constexpr std::array<std::string_view, 5> trackingAttributePrefixes{
      "utmn_", "utm_", "gclid", "fbclid", "attribution_id"};

  /// Drops query items whose decoded name starts with a tracking prefix; returns the link
  /// unchanged when it cannot be split or rebuilt.
  static std::string removeTrackingAttributes(const std::string& link);

  /// Drops the query items for whose percent-decoded name `drop` is true; returns the link
  /// unchanged when it cannot be split or rebuilt.
  static std::string removeQueryItems(const std::string& link,
                                      const std::function<bool(std::string_view)>& drop);

  /// One HEAD request with redirects followed and a 3 s timeout; the final response's URL.
  /// Blocks the calling thread: routing calls it through a `LinkResolver`.
  /// Only http and https are requested; a file: link fails as `badServerResponse` (its answer
  /// would not be HTTP) and any other scheme (mailto:, none) as `unsupportedURL`, without
  /// touching the network or the file system. Any HTTP status counts as success. Safe to call
  /// from several threads at once.
  static ResolveResult resolveURL(const std::string& link);
  /// The same, also telling each address a redirect led to, in order, as absolute links (for
  /// `corvane explain`).
  static ResolveResult resolveURLWithRedirects(const std::string& link,
                                               std::vector<std::string>& redirects);
};

}  // namespace corvane
