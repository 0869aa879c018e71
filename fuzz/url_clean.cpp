// Link cleaning on any text a program may hand Corvane as a link. Besides never crashing:
// what comes back is the link itself or the link with query items taken out, so it is never
// longer, it keeps everything before the query, and cleaning it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "url/URLCleaner.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string link(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = URLCleaner::removeTrackingAttributes(link);
  if (cleaned == link) return 0;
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
  fuzz::require(URLCleaner::removeTrackingAttributes(cleaned) == cleaned,
                "a cleaned link has nothing left to clean", link + "\n  " + cleaned);
  return 0;
}
