/*
 * Sorts a suffix list's lines into three sets of lower-cased names, then answers lookups by exact
 * match. Hosts go through the same lower-casing as the rules, so the two must stay alike.
 */
#include "url/PublicSuffixList.h"

#include <algorithm>
#include <system_error>

#include "Paths.h"
#include "url/URLNormalizer.h"

namespace corvane {
namespace {

// Only A to Z change, so the bytes of a UTF-8 name pass through whole.
std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

PublicSuffixList::PublicSuffixList(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a newline, end + 1 would wrap to 0 and the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A rule is the line up to its first white space.
    line = line.substr(0, line.find_first_of(" \t\r"));
    if (line.empty() || line.starts_with("//")) continue;
    if (line.starts_with('!')) {
      exceptions_.insert(lowerASCII(line.substr(1)));
    } else if (line.starts_with("*.")) {
      wildcards_.insert(lowerASCII(line.substr(2)));
    } else {
      rules_.insert(lowerASCII(line));
    }
  }
}

std::filesystem::path PublicSuffixList::systemPath() {
  return "/usr/share/publicsuffix/public_suffix_list.dat";
}

std::optional<PublicSuffixList> PublicSuffixList::load(const std::filesystem::path& file) {
  std::error_code error;
  const auto text = readWholeFile(file, &error);
  if (!text) return std::nullopt;
  return PublicSuffixList(*text);
}

bool PublicSuffixList::isPublicSuffix(std::string_view host) const {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string lower = lowerASCII(host);
  // An empty host, or "." once its dot is gone, also ends here as true.
  if (lower.find('.') == std::string::npos) return true;
  if (holds(lower)) return true;
  if (lower.find("xn--") == std::string::npos) return false;
  const auto unicode = URLNormalizer::hostToUnicode(lower);
  return unicode && *unicode != lower && holds(*unicode);
}

bool PublicSuffixList::holds(const std::string& host) const {
  if (exceptions_.contains(host)) return false;
  if (rules_.contains(host)) return true;
  const auto dot = host.find('.');
  // Drops one label only: under "*.ck", "a.ck" is found through "ck", while "b.a.ck" looks up
  // "a.ck" and fails.
  return dot != std::string::npos && wildcards_.contains(host.substr(dot + 1));
}

}  // namespace corvane
