#include "platform/linux/InstalledBrowsers.h"

#include <string>
#include <string_view>

#include "platform/linux/DesktopEntry.h"

namespace corvane::xdg {

namespace {

constexpr std::string_view kOwnId = "org.corvane.corvane-app";
constexpr std::string_view kHttpsHandler = "x-scheme-handler/https";

bool handlesHttps(const DesktopEntry& entry) {
  const std::string types = entry.value("MimeType").value_or(std::string());
  std::string_view rest = types;
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    if (rest.substr(0, semicolon) == kHttpsHandler) return true;
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return false;
}

// A browser that was removed while its entry stayed behind would lose every link the first
// configuration sent to it. Usable means what routing will find under the id: a copy of lower
// precedence stands in for an unusable one there.
bool isUsable(const DesktopEntry& entry) {
  return !entry.unusableReason() || findDesktopEntry(entry.id).has_value();
}

}  // namespace

std::vector<InstalledBrowser> installedWebBrowsers() {
  std::vector<InstalledBrowser> browsers;
  for (const DesktopEntry& entry : allDesktopEntries()) {
    // NoDisplay entries are helpers kept out of menus; the picker is a menu too.
    if (entry.id == kOwnId || entry.value("NoDisplay") == "true" || !handlesHttps(entry) ||
        !isUsable(entry)) {
      continue;
    }
    browsers.push_back({entry.id, entry.name()});
  }
  return browsers;
}

}  // namespace corvane::xdg
