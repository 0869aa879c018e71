#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace corvane {

/// Why a short link could not be expanded; `description` is what the log shows.
struct ResolveError {
  enum class Kind { timedOut, unsupportedURL, cannotFindHost, cannotConnect, badServerResponse,
                    other };
  Kind kind;
  std::string description;
};

using ResolveResult = std::variant<std::string, ResolveError>;

class URLCleaner {
 public:
  /// Drops query items whose decoded name starts with a tracking prefix; returns the link
  /// unchanged when it cannot be split or rebuilt.
  static std::string removeTrackingAttributes(const std::string& link);

  /// One HEAD request with redirects followed and a 3 s timeout; the final response's URL.
  /// Blocks the calling thread: routing calls it through a `LinkResolver`.
  static ResolveResult resolveURL(const std::string& link);
};

}  // namespace corvane
