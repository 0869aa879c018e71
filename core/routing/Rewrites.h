#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane {

struct Config;
struct ConfiguredRewrite;

/// What a configuration does to a link before any rule sees it: the link inside a redirect
/// wrapper (`unwrapRedirects`), then the `[[rewrites]]` in file order. Keeps, for the life of
/// the process, which rewrites can work, so that one that cannot is said once.
class ConfiguredRewrites {
 public:
  /// Hears of each rewrite made: `what` is "unwrapRedirects" or the rewrite's label.
  using Observer = std::function<void(const std::string& what, const std::string& before,
                                      const std::string& after)>;

  /// `link` rewritten by the rewrites not in `used` (by place in the list), each at most once:
  /// those made are added to `used`, so that a link's second pass (after expansion) skips them.
  std::string apply(const Config& config, std::string link, std::vector<bool>& used,
                    const Observer& observer = {});

 private:
  /// Whether the rewrite at `place` in the configuration's list can work, said once when it
  /// cannot.
  std::map<std::size_t, bool>::iterator check(std::size_t place, const ConfiguredRewrite& rewrite);

  std::map<std::size_t, bool> usable_;
};

}  // namespace corvane
