// A link as it reaches the router: brought to a browser's form (URLNormalizer), then cleaned
// and matched against a domain rule, as a launch does. A normalized link needs no more
// normalizing, and what it is cleaned to is still normalized. What follows a normalized link's
// authority (characters a browser keeps though RFC 3986 refuses them: '|', '[', a lone '%', a
// second '#') never costs it the host its authority names, and the form for RFC 3986 parsers
// changes nothing up to the end of the authority. Both forms of a host convert without a crash
// on any text, whatever IDNA makes of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "url/DomainParser.h"
#include "url/URLCleaner.h"
#include "url/URLNormalizer.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  const std::string normalized = URLNormalizer::normalize(link);
  fuzz::require(URLNormalizer::normalize(normalized) == normalized,
                "a normalized link stays as it is", std::string(link) + "\n  " + normalized);
  const std::string cleaned = URLCleaner::removeTrackingAttributes(normalized);
  fuzz::require(URLNormalizer::normalize(cleaned) == cleaned, "a cleaned link stays normalized",
                normalized + "\n  " + cleaned);
  if (const auto slashes = normalized.find("://");
      slashes != std::string::npos && normalized.find_first_of(":/?#") == slashes) {
    const auto end = normalized.find_first_of("/?#", slashes + 3);
    const std::string authorityOnly = normalized.substr(0, end);
    if (const auto host = DomainParser::extractHost(authorityOnly)) {
      fuzz::require(DomainParser::extractHost(normalized) == host,
                    "what follows the authority does not cost the host", normalized);
    }
    const std::string strict = URLNormalizer::rfc3986Form(normalized);
    fuzz::require(strict.compare(0, authorityOnly.size(), authorityOnly) == 0,
                  "the strict form keeps the scheme and the authority", normalized);
  }
  if (const auto host = DomainParser::extractHost(cleaned)) {
    fuzz::require(matchesDomain(cleaned, *host), "a host matches itself", cleaned);
    (void)matchesDomain(cleaned, "xn--bcher-kva");
  }
  if (const auto ascii = URLNormalizer::hostToASCII(link)) {
    (void)URLNormalizer::hostToUnicode(*ascii);
  }
  (void)URLNormalizer::hostToUnicode(link);
  return 0;
}
