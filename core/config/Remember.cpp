#include "config/Remember.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "routing/Rewrites.h"
#include "url/DomainParser.h"
#include "url/LinkPattern.h"
#include "url/URLNormalizer.h"

namespace corvane {
namespace {

using Kind = RememberOutcome::Kind;

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

/// An address rather than a name, as a browser reads a host: IPv6 (its brackets already gone),
/// or a host whose last label is a number, which a browser takes for IPv4 ("10.1", "0x7f.1").
bool isIPAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.empty()) return false;
  const auto all = [](std::string_view text, std::string_view of) {
    return text.find_first_not_of(of) == std::string_view::npos;
  };
  if (all(last, "0123456789")) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         all(last.substr(2), "0123456789abcdefABCDEF");
}

/// Why a domain rule for `host` would match far more than one site; none when it would not.
/// A domain matches every host that holds it, so a short or shared name catches all around it.
std::optional<std::string> hostProblem(const std::string& host, const PublicSuffixList& suffixes) {
  std::string name = lowerASCII(host);
  if (name.ends_with('.')) name.pop_back();
  if (isIPAddress(host)) {
    return "it is an IP address, which names no site, and its rule would take every address "
           "that contains it";
  }
  if (name == "localhost" || name.ends_with(".localhost")) {
    return "it names this computer, and its rule would take the links of every local service";
  }
  if (name.find('.') == std::string::npos) {
    return "it is a single name without a dot, and its rule would take every host that "
           "contains it";
  }
  if (suffixes.isPublicSuffix(name)) {
    return "it is a public suffix, under which anyone can have a site, and its rule would take "
           "all of them";
  }
  return std::nullopt;
}

/// The entry a `[[rules]]` table sends links to, as routing finds it: the first of its name,
/// and of its profile when it names one.
std::optional<std::size_t> ruleTarget(const ConfiguredRule& rule, const Config& config) {
  if (!rule.browser) return std::nullopt;
  for (std::size_t i = 0; i < config.browsers.size(); ++i) {
    const Browser& browser = config.browsers[i];
    if (browser.name == *rule.browser && (!rule.profile || browser.profile == rule.profile)) {
      return i;
    }
  }
  return std::nullopt;
}

/// Whether the table takes `link` whatever its source: it has a condition, no `from` (which
/// holds only for links from some applications), and every condition it has holds.
bool ruleTakes(const ConfiguredRule& rule, std::string_view link) {
  if (!rule.hasCondition() || rule.from) return false;
  const auto any = [](const std::vector<std::string>& items, auto holds) {
    return std::any_of(items.begin(), items.end(), holds);
  };
  if (rule.domains &&
      !any(*rule.domains, [&](const std::string& domain) { return matchesDomain(link, domain); })) {
    return false;
  }
  return !rule.urls || any(*rule.urls, [&](const std::string& pattern) {
    return linkpattern::matches(pattern, link);
  });
}

/// The first of `claims` that takes `link`.
template <typename Holds>
const std::string* firstClaim(const std::optional<std::vector<std::string>>& claims, Holds holds) {
  if (!claims) return nullptr;
  const auto found = std::find_if(claims->begin(), claims->end(), holds);
  return found == claims->end() ? nullptr : &*found;
}

RememberOutcome noSuchEntry(const Config& config, std::string_view entryKey) {
  RememberOutcome outcome;
  std::string keys;
  std::string profiles;
  for (const Browser& browser : config.browsers) {
    keys += (keys.empty() ? "" : ", ") + browser.entryKey();
    if (browser.name == entryKey) profiles += (profiles.empty() ? "" : ", ") + browser.entryKey();
  }
  if (!profiles.empty()) {
    outcome.message = inQuotes(entryKey) + " has entries for its profiles only (" + profiles +
                      "): name the one to remember the link for.";
  } else if (keys.empty()) {
    outcome.message = "No entry is named " + inQuotes(entryKey) + ": the configuration has none.";
  } else {
    outcome.message = "No entry is named " + inQuotes(entryKey) + "; the entries are " + keys + ".";
  }
  return outcome;
}

}  // namespace

std::string linkForRules(const Config& config, std::string_view link) {
  // As the routing road takes it; the cleaning after the rewrites keeps the host.
  ConfiguredRewrites rewrites;
  std::vector<bool> used;
  return rewrites.apply(config, URLNormalizer::normalize(link), used);
}

RememberOutcome decideRemember(const Config& config, std::string_view link,
                               std::string_view entryKey, const PublicSuffixList& suffixes) {
  const auto found =
      std::find_if(config.browsers.begin(), config.browsers.end(),
                   [entryKey](const Browser& browser) { return browser.entryKey() == entryKey; });
  if (found == config.browsers.end()) return noSuchEntry(config, entryKey);
  const std::size_t index = static_cast<std::size_t>(found - config.browsers.begin());
  const Browser& entry = *found;
  const std::string name = entry.entryKey();

  RememberOutcome outcome;
  outcome.entry = index;
  const auto decided = [&outcome](Kind kind, std::string by, std::string message) {
    outcome.kind = kind;
    outcome.by = std::move(by);
    outcome.message = std::move(message);
    return outcome;
  };

  const auto host = DomainParser::extractHost(link);
  if (!host) {
    return decided(Kind::refusedHost, {},
                   "Nothing to remember: the link " + std::string(link) + " has no host.");
  }
  outcome.host = *host;
  if (const auto problem = hostProblem(*host, suffixes)) {
    return decided(Kind::refusedHost, {},
                   inQuotes(*host) + " is not remembered: " + *problem + ".");
  }

  // In the order routing tries them: the [[rules]] tables, then each entry's domains and link
  // patterns, entry by entry. The rules that depend on where the link comes from, or on which
  // browsers run, decide only some links, and are left aside.
  for (const ConfiguredRule& rule : config.rules) {
    if (!ruleTakes(rule, link)) continue;
    if (rule.ask.value_or(false)) {
      return decided(Kind::claimed, rule.label(),
                     rule.label() + " sends links to " + *host +
                         " to the picker before any domain is tried: nothing was changed.");
    }
    const auto target = ruleTarget(rule, config);
    // A table whose browser is no entry is passed over when routing too.
    if (!target) continue;
    if (*target == index) {
      return decided(Kind::alreadyThere, rule.label(),
                     rule.label() + " already sends links to " + *host + " to " + name + ".");
    }
    return decided(Kind::claimed, rule.label(),
                   rule.label() + " sends links to " + *host + " to " +
                       config.browsers[*target].entryKey() +
                       " before any domain is tried: nothing was changed.");
  }
  for (std::size_t i = 0; i <= index; ++i) {
    const Browser& browser = config.browsers[i];
    const std::string place = "browsers[" + std::to_string(i) + "]";
    const std::string* claim = firstClaim(
        browser.domains, [&](const std::string& domain) { return matchesDomain(link, domain); });
    std::string key = "domains";
    if (claim == nullptr) {
      claim = firstClaim(browser.urls, [&](const std::string& pattern) {
        return linkpattern::matches(pattern, link);
      });
      key = "urls";
    }
    if (claim == nullptr) continue;
    const std::string what = (key == "domains" ? "domain " : "link pattern ") + inQuotes(*claim);
    if (i == index) {
      return decided(Kind::alreadyThere, place + "." + key,
                     name + " already takes links to " + *host + ", by its " + what + ".");
    }
    return decided(Kind::claimed, place + "." + key,
                   "Links to " + *host + " go to " + browser.entryKey() + " by its " + what + " (" +
                       place + "), which is tried before " + name + ": nothing was changed.");
  }

  outcome.edit = AppendString{ConfigKeyPath::browser(index, "domains"), *host};
  return decided(Kind::added, {},
                 "Added " + inQuotes(*host) + " to the domains of " + name + " (browsers[" +
                     std::to_string(index) + "]): links to it open there from now on.");
}

std::variant<RememberOutcome, ConfigEditError> remember(ConfigWriter& writer, std::string_view link,
                                                        LinkForm form, std::string_view entryKey,
                                                        const PublicSuffixList& suffixes,
                                                        const SystemConfig* organisation) {
  RememberOutcome outcome;
  auto error = writer.update([&](const Config& now) -> std::optional<ConfigEdit> {
    // The user's entries come first in the joined configuration, at their own places, unless
    // the organisation locks them out.
    std::optional<Config> joined;
    std::size_t usersEntries = now.browsers.size();
    if (organisation != nullptr) {
      joined = joinConfigs(*organisation, now).config;
      const auto& locked = organisation->config.locked;
      if (locked && std::find(locked->begin(), locked->end(), "browsers") != locked->end()) {
        usersEntries = 0;
      }
    }
    const Config& routing = joined ? *joined : now;
    const std::string routed =
        form == LinkForm::received ? linkForRules(routing, link) : std::string(link);
    outcome = decideRemember(routing, routed, entryKey, suffixes);
    if (outcome.kind != Kind::added) return std::nullopt;
    if (*outcome.entry >= usersEntries) {
      outcome.kind = Kind::claimed;
      outcome.by = organisation->file.string();
      outcome.edit.reset();
      outcome.message =
          std::string(entryKey) + " is an entry of the organisation's configuration " +
          organisation->file.string() + ", which Corvane does not change: nothing was changed.";
      return std::nullopt;
    }
    return *outcome.edit;
  });
  if (error) return *std::move(error);
  return outcome;
}

std::variant<RememberOutcome, ConfigEditError> rememberInFile(const std::filesystem::path& file,
                                                              std::string_view link, LinkForm form,
                                                              std::string_view entryKey) {
  const PublicSuffixList suffixes =
      PublicSuffixList::load(PublicSuffixList::systemPath()).value_or(PublicSuffixList());
  auto organisation = readSystemConfig();
  const SystemConfig* system = std::get_if<SystemConfig>(&organisation);
  ConfigWriter writer(file, system ? BrowsersKey::optional : BrowsersKey::required);
  return remember(writer, link, form, entryKey, suffixes, system);
}

}  // namespace corvane
