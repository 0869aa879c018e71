/*
 * Resolves the base directories from the environment, with fallbacks. Nothing is cached, so a
 * variable changed while the program runs takes effect at the next call.
 */
#include "platform/linux/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace corvane::xdg {

namespace {

// Relative values are invalid per the base directory rules and must be ignored.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // The test for a leading slash also refuses an empty value, whose first character is the NUL.
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // The entry lies in storage that a later getpwuid call may overwrite; the returned path holds a
  // copy.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path dataHome() {
  if (const char* value = absoluteEnv("XDG_DATA_HOME")) return value;
  return homeDirectory() / ".local/share";
}

std::vector<std::filesystem::path> dataDirectories() {
  std::vector<std::filesystem::path> dirs;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    // Order is kept and unusable entries are dropped: "/a::rel:/b" gives /a and /b.
    if (!part.empty() && part.front() == '/') dirs.emplace_back(part);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  // Also reached when the variable is set but holds no absolute entry.
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

std::filesystem::path configHome() {
  if (const char* value = absoluteEnv("XDG_CONFIG_HOME")) return value;
  return homeDirectory() / ".config";
}

}  // namespace corvane::xdg
