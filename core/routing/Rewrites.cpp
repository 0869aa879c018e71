#include "routing/Rewrites.h"

#include <optional>
#include <utility>

#include "Log.h"
#include "config/Config.h"
#include "url/LinkPattern.h"
#include "url/LinkRewriter.h"

namespace corvane {

std::string ConfiguredRewrites::apply(const Config& config, std::string link,
                                      std::vector<bool>& used, const Observer& observer) {
  const auto made = [&](const std::string& what, std::string after) {
    if (observer) observer(what, link, after);
    link = std::move(after);
  };
  if (config.unwrapRedirects.value_or(false)) {
    if (auto unwrapped = rewriting::unwrapRedirect(link)) made("unwrapRedirects", *unwrapped);
  }
  used.resize(config.rewrites.size());
  // By place in the list, not by `index`: the organisation's rewrites and the user's each count
  // from 0 in their own file.
  for (std::size_t place = 0; place < config.rewrites.size(); ++place) {
    const ConfiguredRewrite& rewrite = config.rewrites[place];
    // Each at most once on a link's road, so two rewrites that undo each other end.
    if (used[place]) continue;
    // An expression is checked only once it matches a link, so that one the link passes by is
    // never compiled; one that does not compile matches nothing, and says so once.
    const bool expression = rewrite.match.starts_with(linkpattern::kRegexPrefix);
    auto usable = usable_.find(place);
    if (usable == usable_.end() && !expression) usable = check(place, rewrite);
    if (usable != usable_.end() && !usable->second) continue;
    auto result = linkpattern::substitute(rewrite.match, link, rewrite.replace);
    if (!result) continue;
    if (usable == usable_.end() && !check(place, rewrite)->second) continue;
    used[place] = true;
    if (!rewriting::isLink(*result)) {
      Log::shared().log("Leaving out " + rewrite.label() + " for " + link + ": its result \"" +
                            *result + "\" is not a link",
                        Log::Level::warning);
      continue;
    }
    made(rewrite.label(), std::move(*result));
  }
  return link;
}

std::map<std::size_t, bool>::iterator ConfiguredRewrites::check(std::size_t place,
                                                                const ConfiguredRewrite& rewrite) {
  const auto why = rewriting::rewriteProblem(rewrite.match, rewrite.replace);
  if (why) Log::shared().log("Leaving out " + rewrite.label() + ": " + *why, Log::Level::warning);
  return usable_.emplace(place, !why).first;
}

}  // namespace corvane
