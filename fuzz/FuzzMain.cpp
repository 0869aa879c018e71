// What every fuzz target shares before its first input: a home of its own. Some of the code
// under test logs (to ~/.corvane.log) or looks up XDG directories, and a fuzz run must neither
// write into the real home nor read the desktop's files; the home is removed at exit.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Log.h"

namespace {

std::string& temporaryHome() {
  static std::string home;
  return home;
}

void removeTemporaryHome() {
  std::error_code ignored;
  if (!temporaryHome().empty()) std::filesystem::remove_all(temporaryHome(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-home.XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  temporaryHome() = pattern;
  const std::filesystem::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                               "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto dir = home / variable;
    std::filesystem::create_directories(dir);
    ::setenv(variable, dir.c_str(), 1);
  }
  ::setenv("XDG_DATA_DIRS", (home / "XDG_DATA_DIRS").c_str(), 1);
  // Registered before the log exists, so it runs after the log has written its lines at exit.
  std::atexit(removeTemporaryHome);
  // Lines wait in memory until the process ends: at debug level, millions of inputs would
  // keep millions of lines.
  corvane::Log::shared().setLevelName("critical");
  return 0;
}
