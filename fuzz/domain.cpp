// Host extraction and domain rules on any link and any rule. The input is the rule, a newline,
// then the link, so both come from the corpus; a link holds no raw newline in practice, but one
// here must be handled all the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "url/DomainParser.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view rule = newline == std::string_view::npos ? "" : input.substr(0, newline);
  const std::string_view link =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  const auto host = DomainParser::extractHost(link);
  if (host) {
    fuzz::require(!host->empty(), "an extracted host is not empty", link);
    // The host as written: it is a part of the link (an IP literal without its brackets).
    fuzz::require(link.find(*host) != std::string_view::npos, "the host is a part of the link",
                  std::string(link) + "\n  " + *host);
    fuzz::require(host->find_first_of("/?#@") == std::string::npos,
                  "a host holds no delimiter", std::string(link) + "\n  " + *host);
  }
  // A rule matches the host as written; it may match another form of it too (an
  // international name), but never a link without a host.
  const bool matches = matchesDomain(link, rule);
  if (!host || rule.empty()) {
    fuzz::require(!matches, "nothing matches a link without a host, or an empty rule",
                  std::string(rule) + "\n  " + std::string(link));
  } else if (host->find(rule) != std::string::npos) {
    fuzz::require(matches, "a rule matches a host that contains it",
                  std::string(rule) + "\n  " + std::string(link));
  }
  if (host) fuzz::require(matchesDomain(link, *host), "a host matches itself", link);
  return 0;
}
