#include "url/DomainParser.h"

#include <boost/url.hpp>

namespace corvane {

std::optional<std::string> DomainParser::extractHost(std::string_view text) {
  auto parsed =
      boost::urls::parse_uri_reference(boost::urls::string_view(text.data(), text.size()));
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
  // Taken afresh for each rule: selection calls this once per rule and nothing is cached.
  const auto host = DomainParser::extractHost(link);
  return host && host->find(rule) != std::string::npos;
}

}  // namespace corvane
