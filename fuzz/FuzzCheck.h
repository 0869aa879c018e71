#pragma once

// What the fuzz targets share: a property check that stops the run with a report, since a
// broken invariant is as much a finding as a sanitizer's.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::fuzz {

/// Ends the run (libFuzzer saves the input) when `holds` is false.
inline void require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n  %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

/// Splits an input into parts at NUL bytes: the part before the next NUL, which `input` then
/// leaves behind (all of it when there is none).
inline std::string_view nextPart(std::string_view& input) {
  const auto nul = input.find('\0');
  const std::string_view part = input.substr(0, nul);
  input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  return part;
}

}  // namespace corvane::fuzz
