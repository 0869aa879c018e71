// The browsers' own profile files, which Corvane reads but does not control: a Chromium
// Local State and a Firefox profiles.ini with installs.ini. The input is split by NUL bytes
// into the three texts. Besides not crashing: a Local State that is valid JSON gives exactly
// the profiles a full parse finds (the quick skip over the other members must not mislead),
// and every profile found has a name and a directory, Firefox's the same as its name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "platform/linux/BrowserProfiles.h"

using namespace corvane;
using namespace corvane::xdg;

namespace {

/// The profile names and directories by a full parse of the whole document.
std::vector<std::pair<std::string, std::string>> fullParse(const nlohmann::json& state) {
  std::vector<std::pair<std::string, std::string>> found;
  const auto profile = state.find("profile");
  if (profile == state.end() || !profile->is_object()) return found;
  const auto cache = profile->find("info_cache");
  if (cache == profile->end() || !cache->is_object()) return found;
  for (const auto& [directory, info] : cache->items()) {
    if (!info.is_object()) continue;
    const auto name = info.find("name");
    if (name != info.end() && name->is_string()) found.emplace_back(*name, directory);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view localState = fuzz::nextPart(input);
  const std::string_view profilesIni = fuzz::nextPart(input);
  const std::string_view installsIni = fuzz::nextPart(input);

  const std::vector<BrowserProfile> chromium = chromiumProfilesFromLocalState(localState);
  std::vector<std::pair<std::string, std::string>> quick;
  for (const BrowserProfile& profile : chromium) quick.emplace_back(profile.name, profile.directory);
  std::sort(quick.begin(), quick.end());
  // With two top-level "profile" members the full parse keeps the last, the skip the first;
  // Chromium never writes two.
  int profileMembers = 0;
  const auto count = [&profileMembers](int depth, nlohmann::json::parse_event_t event,
                                       nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "profile") {
      ++profileMembers;
    }
    return true;
  };
  const nlohmann::json state = nlohmann::json::parse(localState, count, false);
  if (state.is_object() && profileMembers <= 1) {
    fuzz::require(quick == fullParse(state), "the profiles of a valid Local State",
                  localState.substr(0, 200));
  }

  for (const BrowserProfile& profile : firefoxProfilesFromIni(profilesIni, installsIni)) {
    fuzz::require(!profile.name.empty() && profile.directory == profile.name,
                  "a Firefox profile is selected by its name", profile.name);
  }
  return 0;
}
