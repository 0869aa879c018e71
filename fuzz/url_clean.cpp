// Link cleaning on any text a program may hand Corvane as a link, by the five prefixes and by
// the list of tracking parameters. Besides never crashing: what comes back is the link itself or
// the link with query items taken out, so it is never longer, it keeps everything before the
// query, and cleaning it again changes nothing. A redirect wrapper gives only a web link.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "url/LinkRewriter.h"
#include "url/URLCleaner.h"

using namespace corvane;

namespace {

void checkCleaning(const std::string& link, const std::string& cleaned,
                   std::string (*clean)(const std::string&)) {
  if (cleaned == link) return;
  fuzz::require(cleaned.size() < link.size(), "cleaning never lengthens a link", link);
  const auto question = link.find('?');
  fuzz::require(question != std::string::npos, "only a link with a query is changed", link);
  fuzz::require(cleaned.compare(0, question + 1, link, 0, question + 1) == 0,
                "what comes before the query is kept", link + "\n  " + cleaned);
  const auto hash = link.find('#', question);
  if (hash != std::string::npos) {
    fuzz::require(cleaned.ends_with(link.substr(hash)), "the fragment is kept",
                  link + "\n  " + cleaned);
  }
  fuzz::require(clean(cleaned) == cleaned, "a cleaned link has nothing left to clean",
                link + "\n  " + cleaned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string link(reinterpret_cast<const char*>(data), size);
  checkCleaning(link, URLCleaner::removeTrackingAttributes(link),
                &URLCleaner::removeTrackingAttributes);
  checkCleaning(link, rewriting::removeListedTrackingParameters(link),
                &rewriting::removeListedTrackingParameters);
  if (const auto inner = rewriting::unwrapRedirect(link)) {
    std::string scheme = inner->substr(0, inner->find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fuzz::require(rewriting::isLink(*inner) && (scheme == "http" || scheme == "https"),
                  "a wrapper gives only a web link", link + "\n  " + *inner);
    fuzz::require(!rewriting::unwrapRedirect(*inner), "what is unwrapped is no wrapper",
                  link + "\n  " + *inner);
  }
  return 0;
}
