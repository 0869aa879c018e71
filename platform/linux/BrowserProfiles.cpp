/*
 * Finds the profiles of an installed browser, starting from its desktop entry. The entry is
 * matched against a fixed table, by its id and then by the command it runs, which yields a browser
 * and its packaging. These two determine the profile directory, and the browser's family decides
 * which files are read there and how. The parsers work on text alone, and thin readers around them
 * fetch the files. Damaged or missing profile files are not reported as errors but give an empty
 * or shorter list, while an absent result means that no usable entry or no known browser was
 * found.
 */
#include "platform/linux/BrowserProfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/linux/ExecLine.h"
#include "platform/linux/XdgPaths.h"

namespace corvane::xdg {

namespace {

namespace fs = std::filesystem;

/// The browsers whose profiles Corvane can choose: the one place that knows them. `directory`
/// is under $XDG_CONFIG_HOME for the Chromium family and under $HOME for the Firefox family;
/// a Flatpak keeps the same layout under ~/.var/app/ID (config/ for XDG_CONFIG_HOME), a Snap
/// under ~/snap/NAME/common.
struct KnownBrowser {
  // The family selects the base directory, the files to read and the parser.
  BrowserFamily family;
  // Ids and executables beyond those given stay empty views; `contains` refuses an empty name, so
  // this padding matches nothing.
  std::array<std::string_view, 3> ids;
  std::array<std::string_view, 3> executables;
  std::string_view flatpakId;
  std::string_view snapName;
  // Relative to a base that profileHome picks by packaging and family, so it must not begin with a
  // slash: appending an absolute path would discard the base.
  std::string_view directory;
};

constexpr auto kChromium = BrowserFamily::chromium;
constexpr auto kFirefox = BrowserFamily::firefox;

// Searched from the top, and the first hit wins. Two rows may share a directory, as "firefox" and
// "firefox-esr" do, but an id or executable listed twice would only ever reach the earlier row.
constexpr std::array<KnownBrowser, 9> kKnownBrowsers{{
    {kChromium, {"chromium", "chromium-browser"}, {"chromium", "chromium-browser"},
     "org.chromium.Chromium", "chromium", "chromium"},
    {kChromium, {"google-chrome"}, {"google-chrome", "google-chrome-stable"}, "com.google.Chrome",
     "", "google-chrome"},
    {kChromium, {"brave-browser"}, {"brave-browser", "brave-browser-stable", "brave"},
     "com.brave.Browser", "brave", "BraveSoftware/Brave-Browser"},
    {kChromium, {"microsoft-edge"}, {"microsoft-edge", "microsoft-edge-stable"},
     "com.microsoft.Edge", "", "microsoft-edge"},
    {kChromium, {"vivaldi-stable"}, {"vivaldi", "vivaldi-stable"}, "com.vivaldi.Vivaldi", "",
     "vivaldi"},
    {kChromium, {"opera"}, {"opera"}, "com.opera.Opera", "opera", "opera"},
    {kFirefox, {"firefox"}, {"firefox"}, "org.mozilla.firefox", "firefox", ".mozilla/firefox"},
    {kFirefox, {"firefox-esr"}, {"firefox-esr"}, "", "", ".mozilla/firefox"},
    {kFirefox, {"librewolf"}, {"librewolf"}, "io.gitlab.librewolf-community", "", ".librewolf"},
}};

// Both files are a few kilobytes; anything far larger is not one of them.
constexpr std::uintmax_t kMaxFileSize = 8 << 20;

enum class Packaging { native, flatpak, snap };

// A null `browser` means no match, and `packaging` then says nothing. Otherwise the pointer refers
// to the static table, so a Match can be copied and kept freely.
struct Match {
  const KnownBrowser* browser = nullptr;
  Packaging packaging = Packaging::native;
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// Returns a view into its argument, so the string passed in must outlive the result.
std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Ids are compared with case. The underscore after the snap name is required, so "firefox_firefox"
// is the Snap while "firefox-esr" passes the "firefox" row and reaches its own. The length test
// before it keeps the index within the id.
Match matchId(std::string_view id) {
  for (const KnownBrowser& browser : kKnownBrowsers) {
    if (contains(browser.ids, id)) return {&browser, Packaging::native};
    if (id == browser.flatpakId) return {&browser, Packaging::flatpak};
    // Snap entries are named SNAP_APP.desktop.
    if (!browser.snapName.empty() && id.size() > browser.snapName.size() &&
        id.starts_with(browser.snapName) && id[browser.snapName.size()] == '_') {
      return {&browser, Packaging::snap};
    }
  }
  return {};
}

/// By the program the entry runs: `env VAR=VALUE PROGRAM`, `flatpak run … APP-ID` and
/// /snap/bin/NAME are seen through.
Match matchExec(const DesktopEntry& entry) {
  const auto exec = entry.value("Exec");
  if (!exec) return {};
  const auto parsed = ExecLine::parse(*exec);
  // `line` points into `parsed`, which has to stay alive while the line is used. An Exec that does
  // not parse counts as no match.
  const auto* line = std::get_if<ExecLine>(&parsed);
  if (line == nullptr) return {};
  std::string program = line->program();
  const std::vector<std::string> words = line->literalArguments();
  // With `env`, the first word that is neither an assignment nor an option becomes the program,
  // and the checks after this block then judge it: "env LANG=C /snap/bin/firefox" goes on as
  // "/snap/bin/firefox".
  if (baseName(program) == "env") {
    const auto word = std::find_if(words.begin(), words.end(), [](const std::string& w) {
      return w.find('=') == std::string::npos && !w.starts_with('-');
    });
    if (word == words.end()) return {};
    program = *word;
  } else if (baseName(program) == "flatpak") {
    // The application id may stand after any number of options, so each word is compared with the
    // table. When none is known the search ends here, since "flatpak" itself is no browser.
    for (const std::string& word : words) {
      for (const KnownBrowser& browser : kKnownBrowsers) {
        if (word == browser.flatpakId) return {&browser, Packaging::flatpak};
      }
    }
    return {};
  }
  // A view into `program`, so it is taken only after `program` has its final value.
  const std::string_view name = baseName(program);
  for (const KnownBrowser& browser : kKnownBrowsers) {
    // Has to come before the executables test: "/snap/bin/chromium" also has the base name
    // "chromium" and would pass as native, which leads to another profile directory.
    if (program.starts_with("/snap/bin/") && name == browser.snapName) {
      return {&browser, Packaging::snap};
    }
    if (contains(browser.executables, name)) return {&browser, Packaging::native};
  }
  return {};
}

// One read of the whole file: a stream would read a Local State in many small pieces.
std::optional<std::string> readSmallFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  // Only a regular file has a size that tells how much to read, and the limit is checked before
  // that much memory is set aside.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= kMaxFileSize) {
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // A read may deliver less than was asked or be interrupted by a signal, so it is repeated
    // until the size is reached. A file that has shrunk since fstat ends the loop early, and the
    // resize below cuts off the unfilled rest.
    while (done < content.size()) {
      const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    text = std::move(content);
  }
  ::close(fd);
  return text;
}

// The end of the JSON string whose text starts at `from` (its closing quote), or npos.
std::size_t stringEnd(std::string_view json, std::size_t from) {
  while (from < json.size()) {
    const void* found = std::memchr(json.data() + from, '"', json.size() - from);
    if (found == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - json.data());
    // A quote ends the string only after an even number of backslashes, since each pair is one
    // escaped backslash. In `a\"b"` from 0, the quote at 2 follows one backslash and is passed
    // over; the one at 4 follows none and is returned. Counting stops at `from`, so it does not
    // run back past the start of the string.
    std::size_t backslashes = 0;
    while (quote - backslashes > from && json[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return std::string_view::npos;
}

// Just past the JSON value that starts at `at`, or npos; strings are skipped, not decoded.
std::size_t valueEnd(std::string_view json, std::size_t at) {
  // Also catches npos, which objectMember passes on when nothing follows the colon.
  if (at >= json.size()) return std::string_view::npos;
  if (json[at] == '"') {
    const auto end = stringEnd(json, at + 1);
    return end == std::string_view::npos ? end : end + 1;
  }
  // Numbers, true, false and null run up to the next delimiter or the end of the text; their
  // spelling is not checked.
  if (json[at] != '{' && json[at] != '[') {
    const auto end = json.find_first_of(",}] \t\r\n", at);
    return end == std::string_view::npos ? json.size() : end;
  }
  // Both kinds of bracket share one depth, so their pairing is not checked; a caller that needs
  // valid JSON must still parse the result. For `{"a":[1]}` the depth goes 1, 2, 1, 0 and the
  // result is 9, the length of the text.
  int depth = 0;
  for (std::size_t i = at; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      // Jumps to the closing quote, and the loop's increment steps past it. Brackets inside
      // strings therefore do not change the depth.
      i = stringEnd(json, i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The text of the member `name` of the JSON object `json`, found without decoding the others:
// most of a Local State is one long seed string, which a full parse would copy and check
// byte by byte. With the 50 KB Local State of corvane_launch_bench, a full parse added about
// 0.3 ms of CPU time to a launch (`perf stat -r 40 corvane LINK` in its setting); this way the
// whole profile lookup adds about 230,000 instructions (callgrind).
std::optional<std::string_view> objectMember(std::string_view json, std::string_view name) {
  // Walks the members of the outermost object in turn: key, colon, value, comma. In
  // `{"a":1,"profile":{}}` the value of "a" is stepped over and `{}` is returned. The first member
  // of that name wins, and the text after it is not looked at. The result is a view into `json`.
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t i = json.find_first_not_of(kSpace);
  if (i == std::string_view::npos || json[i] != '{') return std::nullopt;
  ++i;
  while (true) {
    i = json.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos || json[i] != '"') return std::nullopt;
    const std::size_t keyEnd = stringEnd(json, i + 1);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    // The key without its quotes, escapes still in place. `i` moves on from here, so the
    // comparison below finds the quoted key again by counting back from `keyEnd`.
    const std::string_view key = json.substr(i + 1, keyEnd - i - 1);
    i = json.find_first_not_of(kSpace, keyEnd + 1);
    if (i == std::string_view::npos || json[i] != ':') return std::nullopt;
    i = json.find_first_not_of(kSpace, i + 1);
    const std::size_t end = valueEnd(json, i);
    if (end == std::string_view::npos) return std::nullopt;
    // A key written with escapes is rare enough to decode the slow way.
    const bool matches =
        key.find('\\') == std::string_view::npos
            ? key == name
            : nlohmann::json::parse(json.substr(keyEnd - key.size() - 1, key.size() + 2), nullptr,
                                    false) == name;
    if (matches) return json.substr(i, end - i);
    // After a value only a comma leads on; a closing brace, or anything else, means that the
    // member was not found.
    i = json.find_first_not_of(kSpace, end);
    if (i == std::string_view::npos || json[i] != ',') return std::nullopt;
    ++i;
  }
}

// Carriage returns count as blanks, so files with CRLF line ends read the same.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

/// The groups of an ini file in file order, each with its keys; later keys replace earlier.
using IniGroups = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

// A group that appears twice gives two elements, not one merged group. Lines before the first
// group and lines without '=' are dropped. The split is at the first '=', so "Path=a=b" gives the
// value "a=b".
IniGroups parseIni(std::string_view text) {
  IniGroups groups;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // A lone "[" fails the second test, so the line has at least two characters and the length
    // below cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      groups.emplace_back(std::string(line.substr(1, line.size() - 2)),
                          std::map<std::string, std::string>{});
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || groups.empty()) continue;
    groups.back().second[std::string(trim(line.substr(0, equals)))] =
        std::string(trim(line.substr(equals + 1)));
  }
  return groups;
}

// "Default" first, then "Profile 2" before "Profile 10", as the browser made them.
bool chromiumOrder(const BrowserProfile& a, const BrowserProfile& b) {
  // "Default" ranks (0, 0), "Profile 10" ranks (1, 10), other names (2, 0). The length test admits
  // one to eight digits, which fit a long on every platform; a longer number ranks with the other
  // names.
  const auto rank = [](const std::string& directory) {
    if (directory == "Default") return std::pair<int, long>(0, 0);
    constexpr std::string_view kPrefix = "Profile ";
    if (directory.starts_with(kPrefix) && directory.size() > kPrefix.size() &&
        directory.size() < kPrefix.size() + 9 &&
        std::all_of(directory.begin() + kPrefix.size(), directory.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      return std::pair<int, long>(1, std::atol(directory.c_str() + kPrefix.size()));
    }
    return std::pair<int, long>(2, 0);
  };
  const auto ra = rank(a.directory);
  const auto rb = rank(b.directory);
  // Equal ranks, such as "Profile 1" and "Profile 01", fall back to the directory name, so
  // different directories have a fixed order.
  return ra != rb ? ra < rb : a.directory < b.directory;
}

}  // namespace

std::optional<ProfileHome> profileHome(const DesktopEntry& entry) {
  // The id goes first because it needs no parsing; the command is consulted only for entries with
  // an unfamiliar id.
  Match match = matchId(entry.id);
  if (match.browser == nullptr) match = matchExec(entry);
  if (match.browser == nullptr) return std::nullopt;
  const KnownBrowser& browser = *match.browser;
  const bool chromium = browser.family == BrowserFamily::chromium;
  const fs::path home = homeDirectory();
  fs::path location;
  // Chromium as a Flatpak gives ~/.var/app/org.chromium.Chromium/config/chromium, Firefox as a
  // Snap ~/snap/firefox/common/.mozilla/firefox. The path is only composed; whether it exists
  // shows when the profile files are read.
  switch (match.packaging) {
    case Packaging::flatpak:
      location = home / ".var" / "app" / std::string(browser.flatpakId);
      if (chromium) location /= "config";
      break;
    case Packaging::snap:
      location = home / "snap" / std::string(browser.snapName) / "common";
      break;
    case Packaging::native:
      location = chromium ? configHome() : home;
      break;
  }
  return ProfileHome{browser.family, location / std::string(browser.directory)};
}

std::vector<BrowserProfile> readChromiumProfiles(const fs::path& directory) {
  const auto text = readSmallFile(directory / "Local State");
  return text ? chromiumProfilesFromLocalState(*text) : std::vector<BrowserProfile>();
}

std::vector<BrowserProfile> chromiumProfilesFromLocalState(std::string_view text) {
  std::vector<BrowserProfile> profiles;
  const auto member = objectMember(text, "profile");
  if (!member) return profiles;
  // With exceptions off, malformed text gives a discarded value, which is no object, so the next
  // line handles it too.
  const nlohmann::json profile = nlohmann::json::parse(*member, nullptr, /*allow_exceptions=*/false);
  if (!profile.is_object()) return profiles;
  // Stands when last_used is missing or no string. If it names a directory that is not listed, no
  // profile is marked.
  std::string lastUsed = "Default";
  if (const auto last = profile.find("last_used"); last != profile.end() && last->is_string()) {
    lastUsed = last->get<std::string>();
  }
  const auto cache = profile.find("info_cache");
  if (cache == profile.end() || !cache->is_object()) return profiles;
  // The keys of info_cache are directory names, while the name shown to the user is inside each
  // value. Entries without a string name are passed over and the others kept.
  for (const auto& [directoryName, info] : cache->items()) {
    if (!info.is_object()) continue;
    const auto name = info.find("name");
    if (name == info.end() || !name->is_string()) continue;
    profiles.push_back({name->get<std::string>(), directoryName, directoryName == lastUsed});
  }
  std::sort(profiles.begin(), profiles.end(), chromiumOrder);
  return profiles;
}

std::vector<BrowserProfile> readFirefoxProfiles(const fs::path& directory) {
  const auto profiles = readSmallFile(directory / "profiles.ini");
  if (!profiles) return {};
  // Only profiles.ini is required; without installs.ini its own groups still supply the defaults.
  const auto installs = readSmallFile(directory / "installs.ini");
  return firefoxProfilesFromIni(*profiles, installs.value_or(std::string()));
}

std::vector<BrowserProfile> firefoxProfilesFromIni(std::string_view profilesIni,
                                                   std::string_view installsIni) {
  std::vector<BrowserProfile> profiles;
  const IniGroups groups = parseIni(profilesIni);
  // The default of each install, by the profile's Path; installs.ini is the older home of
  // what profiles.ini now also keeps in its [Install…] groups.
  std::vector<std::string> installDefaults;
  // Collects the Default values of the groups whose name starts with `prefix`. Duplicates do no
  // harm, since the list is only searched.
  auto addDefaults = [&installDefaults](const IniGroups& installs, std::string_view prefix) {
    for (const auto& [group, keys] : installs) {
      if (!group.starts_with(prefix)) continue;
      if (const auto it = keys.find("Default"); it != keys.end()) {
        installDefaults.push_back(it->second);
      }
    }
  };
  addDefaults(parseIni(installsIni), "");
  addDefaults(groups, "Install");
  std::vector<std::pair<long, BrowserProfile>> numbered;
  for (const auto& [group, keys] : groups) {
    constexpr std::string_view kPrefix = "Profile";
    // Accepts "Profile" followed by one to nine digits, which keeps the number within a long; a
    // bare "Profile" is no profile group.
    if (!group.starts_with(kPrefix) || group.size() == kPrefix.size() || group.size() > 16 ||
        !std::all_of(group.begin() + kPrefix.size(), group.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      continue;
    }
    const auto name = keys.find("Name");
    if (name == keys.end() || name->second.empty()) continue;
    const auto path = keys.find("Path");
    const std::string profilePath = path == keys.end() ? std::string() : path->second;
    const auto flag = keys.find("Default");
    // One install default is enough to make the profiles' own Default=1 count for nothing. If an
    // install names "a.main" and the profile at "b.old" has Default=1, only the one at "a.main" is
    // marked. Several installs can mark several profiles.
    const bool isDefault =
        installDefaults.empty()
            ? flag != keys.end() && flag->second == "1"
            : std::find(installDefaults.begin(), installDefaults.end(), profilePath) !=
                  installDefaults.end();
    // The name fills the second field too, where Chromium has the directory; Path serves only to
    // find the defaults.
    numbered.emplace_back(std::atol(group.c_str() + kPrefix.size()),
                          BrowserProfile{name->second, name->second, isDefault});
  }
  // Sorts by number, so Profile2 precedes Profile10 wherever they stand; equal numbers, as in
  // Profile1 and Profile01, keep their file order.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : numbered) profiles.push_back(std::move(entry.second));
  return profiles;
}

// A known browser whose profile files are missing still gives a result, with family and location
// set and an empty list. Callers must tell this apart from no result at all.
std::optional<BrowserProfiles> browserProfiles(std::string_view desktopId) {
  const auto file = findDesktopEntry(desktopId);
  if (!file) return std::nullopt;
  const auto entry = DesktopEntry::load(*file, std::string(desktopId));
  if (!entry) return std::nullopt;
  const auto home = profileHome(*entry);
  if (!home) return std::nullopt;
  BrowserProfiles profiles;
  profiles.family = home->family;
  profiles.location = home->location;
  profiles.profiles = home->family == BrowserFamily::chromium
                          ? readChromiumProfiles(home->location)
                          : readFirefoxProfiles(home->location);
  return profiles;
}

}  // namespace corvane::xdg
