// Link patterns on any pattern and any link, regular expressions included: the input is the
// pattern, a newline, then the link. A hostile pair (nested repetition over a long run) must end
// within the fuzzer's time limit, which the match limits see to. An expression's required text
// never turns away a link the expression matches, and a rewrite's groups are the link's own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "url/DomainParser.h"
#include "url/LinkPattern.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view link = input.substr(newline + 1);

  const bool matches = linkpattern::matches(pattern, link);
  const bool refused = linkpattern::problem(pattern).has_value();
  if (refused) {
    fuzz::require(!matches, "a pattern that is none matches nothing",
                  std::string(pattern) + "\n  " + std::string(link));
  }

  if (pattern.starts_with(linkpattern::kRegexPrefix) && !refused) {
    // Inside a group nothing is read off as required, so the wrapped expression is tried on
    // every link: both must agree wherever both compile.
    const std::string wrapped = "re:(?:" + std::string(pattern.substr(3)) + ")";
    if (!linkpattern::problem(wrapped)) {
      fuzz::require(linkpattern::matches(wrapped, link) == matches,
                    "the required text never turns away a link the expression matches",
                    std::string(pattern) + "\n  " + std::string(link) + "\n  required: " +
                        linkpattern::requiredLiteral(pattern.substr(3)));
    }
    if (const auto whole = linkpattern::substitute(pattern, link, "$0")) {
      fuzz::require(matches, "a rewrite takes only links its pattern matches",
                    std::string(pattern) + "\n  " + std::string(link));
      fuzz::require(link.find(*whole) != std::string_view::npos, "$0 is a part of the link",
                    std::string(pattern) + "\n  " + std::string(link) + "\n  " + *whole);
    }
  } else if (!pattern.starts_with(linkpattern::kRegexPrefix)) {
    const auto rewritten = linkpattern::substitute(pattern, link, "https://r.test/$1");
    fuzz::require(rewritten ? matches && *rewritten == "https://r.test/$1" : !matches,
                  "a glob's rewrite is its replacement as written, for the links it matches",
                  std::string(pattern) + "\n  " + std::string(link));
  }

  // The link's own host, as a pattern, matches it, and so does the host with any path.
  const auto host = DomainParser::extractHost(link);
  if (host && !host->empty() && host->find_first_of("*:[]") == std::string::npos &&
      !linkpattern::problem(*host) && link.find("://") != std::string_view::npos) {
    fuzz::require(linkpattern::matches(*host, link), "a host's own pattern matches it",
                  std::string(link) + "\n  " + *host);
    fuzz::require(linkpattern::matches(*host + "/*", link), "host/* matches every path",
                  std::string(link) + "\n  " + *host);
  }
  return 0;
}
