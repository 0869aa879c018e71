#include "url/DomainParser.h"

#include <algorithm>
#include <boost/url.hpp>
#include <string>

#include "url/BoostURLGuard.h"
#include "url/URLNormalizer.h"

namespace corvane {
namespace {

// A host that IDNA could write another way: non-ASCII characters (the ASCII form differs), or
// a label starting "xn--" in any case (the Unicode form differs). Everything else has one
// form, and matching it costs nothing more than before.
bool hasAnotherForm(std::string_view host) {
  // Tested after every rule that misses, so kept to two quick passes: one that the compiler
  // can vectorise, one for the rare '-'.
  unsigned char bits = 0;
  for (const char c : host) bits |= static_cast<unsigned char>(c);
  if (bits >= 0x80) return true;
  for (auto dashes = host.find("--", 2); dashes != std::string_view::npos;
       dashes = host.find("--", dashes + 1)) {
    if ((host[dashes - 1] | 0x20) == 'n' && (host[dashes - 2] | 0x20) == 'x' &&
        (dashes == 2 || host[dashes - 3] == '.')) {
      return true;
    }
  }
  return false;
}

// The other form of the host the last call asked about: selection tests every rule against
// the same link, and the conversion is the dearest part of the test.
const std::optional<std::string>& otherForm(const std::string& host) {
  thread_local std::string cachedHost;
  thread_local std::optional<std::string> cachedForm;
  thread_local bool cached = false;
  if (!cached || cachedHost != host) {
    const bool ascii = std::all_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::optional<std::string> form =
        ascii ? URLNormalizer::hostToUnicode(host) : URLNormalizer::hostToASCII(host);
    if (form && *form == host) form.reset();
    cachedHost = host;
    cachedForm = std::move(form);
    cached = true;
  }
  return cachedForm;
}

}  // namespace

std::optional<std::string> DomainParser::extractHost(std::string_view text) {
  if (boostURLMiscountsPath(text)) return std::nullopt;
  auto parsed = boost::urls::parse_uri_reference(text);
  // A browser keeps characters in the path, query and fragment that RFC 3986 refuses ("|",
  // "[", a second "#"); they say nothing about the host, so they must not cost the rules it.
  std::string strict;
  if (!parsed) {
    strict = URLNormalizer::rfc3986Form(text);
    if (strict != text && !boostURLMiscountsPath(strict)) {
      parsed = boost::urls::parse_uri_reference(strict);
    }
  }
  if (!parsed || !parsed->has_authority()) return std::nullopt;

  // The host as written: percent-escapes and case kept. An IP literal loses its brackets
  // ("::1" for http://[::1]:8080/): the brackets are URL syntax, not part of the address.
  const auto host = parsed->encoded_host_address();
  // An authority with an empty host (file:///x, http://user@:80/) names no host.
  if (host.empty()) return std::nullopt;
  return std::string(host.data(), host.size());
}

bool matchesDomain(std::string_view link, std::string_view rule) {
  if (rule.empty()) return false;
  // Taken afresh for each rule: selection calls this once per rule.
  const auto host = DomainParser::extractHost(link);
  if (!host) return false;
  if (host->find(rule) != std::string::npos) return true;
  // A rule may name an international host either way ("bücher.example" or
  // "xn--bcher-kva.example"); the link's host is tried in its other form too.
  if (!hasAnotherForm(*host)) return false;
  const auto& other = otherForm(*host);
  return other && other->find(rule) != std::string::npos;
}

}  // namespace corvane
