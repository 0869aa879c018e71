#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

/// True for a link that Boost.URL 1.81 misreads: a scheme followed by exactly one character
/// that cannot begin a path ("mailto:?", "a:#", "x:" and a byte that is not URI text). Its
/// parser counts a path segment it did not read and, in a build without NDEBUG, fails its own
/// assertion. Such a link has no host and no query item, so a caller loses nothing by not
/// parsing it.
inline bool boostURLMiscountsPath(std::string_view link) {
  const auto colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 2 != link.size()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!alpha(link[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = link[i];
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // What one character of a path can be (RFC 3986 pchar, or the '/' of an absolute path).
  const char last = link.back();
  return !alpha(last) && !digit(last) &&
         std::string_view("-._~!$&'()*+,;=:@/").find(last) == std::string_view::npos;
}

}  // namespace corvane
