#include "url/URLCleaner.h"

#include <algorithm>
#include <boost/url.hpp>
#include <exception>

#include "url/BoostURLGuard.h"

namespace corvane {

namespace {

bool isTrackingName(std::string_view decodedName) {
  return std::any_of(URLCleaner::trackingAttributePrefixes.begin(),
                     URLCleaner::trackingAttributePrefixes.end(),
                     [decodedName](std::string_view prefix) {
                       return decodedName.substr(0, prefix.size()) == prefix;
                     });
}

}  // namespace

std::string URLCleaner::removeTrackingAttributes(const std::string& link) {
  return removeQueryItems(link, isTrackingName);
}

std::string URLCleaner::removeQueryItems(const std::string& link,
                                         const std::function<bool(std::string_view)>& drop) {
  if (boostURLMiscountsPath(link)) return link;
  try {
    // RFC 3986 reference syntax, no base: a malformed escape ("%zz"), a space or any other
    // character outside the grammar makes the link unparsable, and it comes back as it was.
    auto parsed = boost::urls::parse_uri_reference(link);
    // An empty query has nothing to drop. Boost.URL 1.81 also misreads it when a fragment
    // follows ("?#f"): iterating its params runs past the end of the text.
    if (!parsed || !parsed->has_query() || parsed->encoded_query().empty()) return link;

    // Kept items are written back in their original encoded form ('+' and escapes as they
    // were), so a query that needs no escaping is rebuilt character for character.
    std::string query;
    bool droppedAny = false;
    bool first = true;
    for (const auto& item : parsed->encoded_params()) {
      // Percent-decoding only: '+' stays '+' (form encoding is not assumed).
      if (!item.key.empty() && drop(item.key.decode())) {
        droppedAny = true;
        continue;
      }
      if (!first) query += '&';
      first = false;
      query.append(item.key.data(), item.key.size());
      if (item.has_value) {
        query += '=';
        query.append(item.value.data(), item.value.size());
      }
    }
    if (!droppedAny) return link;

    // Setting an empty encoded query keeps the '?' (an empty query, not an absent one).
    boost::urls::url rebuilt(*parsed);
    rebuilt.set_encoded_query(query);
    return std::string(rebuilt.buffer());
  } catch (const std::exception&) {
    // Boost.URL throws only on invalid input to its setters or on exhausted memory; the
    // operation never fails, it keeps its input.
    return link;
  }
}

}  // namespace corvane
