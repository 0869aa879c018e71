/*
 * Derives a browser's file name, key and label from its name and optional profile, and checks its
 * desktop entry through Applications.
 */
#include "config/Config.h"

#include <system_error>

#include "desktop/Applications.h"

namespace corvane {

std::string Browser::appFileName() const {
  return name + ".desktop";
}

std::optional<std::filesystem::path> Browser::entryPath(const Applications& applications) const {
  return applications.entryPath(name);
}

std::string Browser::entryKey() const {
  return profile ? name + "/" + *profile : name;
}

std::string Browser::displayName() const {
  return profile ? name + " (" + *profile + ")" : name;
}

bool Browser::isInstalled(const Applications& applications) const {
  const auto url = entryPath(applications);
  if (!url) return false;
  std::error_code error;
  // With the error_code overload a failed check counts as not installed instead of throwing.
  return std::filesystem::exists(*url, error);
}

}  // namespace corvane
