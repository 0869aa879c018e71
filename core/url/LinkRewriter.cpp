#include "url/LinkRewriter.h"

#include <algorithm>
#include <boost/url.hpp>
#include <vector>

#include "url/BoostURLGuard.h"
#include "url/DomainParser.h"
#include "url/LinkData.h"
#include "url/LinkPattern.h"
#include "url/URLCleaner.h"

namespace corvane::rewriting {
namespace {

// One line of a data file: its first word, and the words after it.
struct DataRow {
  std::string first;
  std::vector<std::string> rest;
};

// Each line of a data file, without its comment, split at blanks; blank lines left out.
std::vector<DataRow> dataRows(std::string_view text) {
  std::vector<DataRow> rows;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
      at = line.find_first_not_of(" \t\r", at);
      if (at == std::string_view::npos) break;
      const auto wordEnd = line.find_first_of(" \t\r", at);
      words.emplace_back(line.substr(at, wordEnd - at));
      at = wordEnd;
    }
    if (words.empty()) continue;
    DataRow row{std::move(words.front()), {}};
    row.rest.assign(std::make_move_iterator(words.begin() + 1),
                    std::make_move_iterator(words.end()));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A tracking parameter's name, and the sites it is limited to (with their subdomains; every
// site when there are none).
const std::vector<DataRow>& trackingParameters() {
  static const std::vector<DataRow> parameters = dataRows(linkdata::trackingParameters());
  return parameters;
}

// A wrapper's link pattern, and the parameters that may hold the link it wraps.
const std::vector<DataRow>& redirectWrappers() {
  static const std::vector<DataRow> wrappers = dataRows(linkdata::redirectWrappers());
  return wrappers;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `host` is `site` or one of its subdomains, without regard to case.
bool onSite(std::string_view host, std::string_view site) {
  if (host.size() < site.size()) return false;
  const std::string_view tail = host.substr(host.size() - site.size());
  if (!std::equal(tail.begin(), tail.end(), site.begin(),
                  [](char a, char b) { return lower(a) == lower(b); })) {
    return false;
  }
  return host.size() == site.size() || host[host.size() - site.size() - 1] == '.';
}

bool isWebLink(std::string_view text) {
  if (!isLink(text)) return false;
  const auto parsed = boost::urls::parse_uri(text);
  return parsed->scheme_id() == boost::urls::scheme::http ||
         parsed->scheme_id() == boost::urls::scheme::https;
}

// The link one wrapper holds, percent-decoded once; none when `link` is no wrapper.
std::optional<std::string> unwrapOnce(std::string_view link) {
  for (const DataRow& wrapper : redirectWrappers()) {
    if (!linkpattern::matches(wrapper.first, link)) continue;
    if (boostURLMiscountsPath(link)) return std::nullopt;
    const auto parsed = boost::urls::parse_uri(link);
    if (!parsed || !parsed->has_query() || parsed->encoded_query().empty()) return std::nullopt;
    for (const std::string& name : wrapper.rest) {
      for (const auto& item : parsed->encoded_params()) {
        if (!item.has_value || item.key.decode() != name) continue;
        std::string target = item.value.decode();
        if (isWebLink(target)) return target;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unwrapRedirect(std::string_view link) {
  // Safe Links around a search result around a Facebook redirect is a real chain; ten deep is
  // no longer one, and stops there.
  constexpr int kDeepest = 10;
  std::optional<std::string> unwrapped;
  for (int depth = 0; depth < kDeepest; ++depth) {
    auto inner = unwrapOnce(unwrapped ? std::string_view(*unwrapped) : link);
    if (!inner) break;
    unwrapped = std::move(inner);
  }
  return unwrapped;
}

std::string removeListedTrackingParameters(const std::string& link) {
  const auto host = DomainParser::extractHost(link);
  const std::string_view hostText = host ? std::string_view(*host) : std::string_view();
  return URLCleaner::removeQueryItems(link, [hostText](std::string_view name) {
    return std::any_of(
        trackingParameters().begin(), trackingParameters().end(),
        [&](const DataRow& parameter) {
          if (parameter.first != name) return false;
          return parameter.rest.empty() ||
                 std::any_of(parameter.rest.begin(), parameter.rest.end(),
                             [&](const std::string& site) { return onSite(hostText, site); });
        });
  });
}

bool isLink(std::string_view text) {
  if (text.empty() || boostURLMiscountsPath(text)) return false;
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  if (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) {
    return parsed->has_authority() && !parsed->encoded_host().empty();
  }
  return true;
}

std::optional<std::string> rewriteProblem(std::string_view match, std::string_view replace) {
  if (const auto why = linkpattern::problem(match)) {
    return "its `match` is no link pattern: " + *why;
  }
  if (replace.empty()) return "its `replace` is empty";
  const auto groups = linkpattern::groupCount(match);
  // What the result looks like with every group standing for a plain word.
  std::string sample;
  bool startsWithGroup = false;
  for (std::size_t i = 0; i < replace.size(); ++i) {
    if (replace[i] != '$' || !match.starts_with(linkpattern::kRegexPrefix)) {
      sample += replace[i];
      continue;
    }
    const char next = i + 1 < replace.size() ? replace[i + 1] : '\0';
    if (next == '$') {
      sample += '$';
    } else if (next >= '0' && next <= '9') {
      const auto group = static_cast<std::size_t>(next - '0');
      const std::size_t count = groups.value_or(0);
      if (group > count) {
        return "its `replace` takes $" + std::string(1, next) + ", but the expression has " +
               (count == 0 ? std::string("no groups")
                           : std::to_string(count) + (count == 1 ? " group" : " groups"));
      }
      if (i == 0) startsWithGroup = true;
      sample += "x";
    } else {
      return "a \"$\" in `replace` stands before a group's number (\"$1\") or a \"$\" (\"$$\")";
    }
    ++i;
  }
  // A result that begins with a group takes its scheme from the link, so only the link can
  // tell whether it is one.
  if (!startsWithGroup && !isLink(sample)) {
    return "its result \"" + sample + "\" is not a link";
  }
  return std::nullopt;
}

}  // namespace corvane::rewriting
