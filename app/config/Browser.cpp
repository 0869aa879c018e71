/*
 * Derives the file name, location, key and label of a configured browser from its name and
 * optional profile, leaving the lookup to Workspace.
 */
#include "config/Config.h"

#include <system_error>

#include "routing/Workspace.h"

namespace corvane {

std::string Browser::appFileName() const {
  return name + ".desktop";
}

std::optional<std::filesystem::path> Browser::applicationURL(const Workspace& workspace) const {
  return workspace.applicationURL(name);
}

// Name "a" with profile "b" gives "a/b"; selectBrowser compares the stored pin with this key.
std::string Browser::entryKey() const {
  return profile ? name + "/" + *profile : name;
}

std::string Browser::displayName() const {
  return profile ? name + " (" + *profile + ")" : name;
}

bool Browser::isInstalled(const Workspace& workspace) const {
  const auto url = applicationURL(workspace);
  if (!url) return false;
  // With an error code, a failed check counts as not installed instead of throwing.
  std::error_code error;
  return std::filesystem::exists(*url, error);
}

}  // namespace corvane
