#include "platform/linux/InstalledBrowsers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"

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

bool isExecutableFile(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

/// A program word of TryExec or Exec: a path, or a name searched in PATH.
bool programExists(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return isExecutableFile(program);
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && isExecutableFile(std::filesystem::path(dir) / program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// A browser that was removed while its entry stayed behind would lose every link the first
// configuration sent to it, so the entry's program must be there, as the desktops demand.
bool isUsable(const DesktopEntry& entry) {
  if (const auto tryExec = entry.value("TryExec"); tryExec && !programExists(*tryExec)) {
    return false;
  }
  const auto exec = entry.value("Exec");
  if (!exec) return false;
  const auto parsed = ExecLine::parse(*exec);
  const auto* line = std::get_if<ExecLine>(&parsed);
  return line != nullptr && programExists(line->program());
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
