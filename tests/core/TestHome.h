#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::testing {

/// The temporary home directory of this test program. A global test environment (TestHome.cpp)
/// makes it and points $HOME and the XDG_*_HOME variables into it before the first test, so
/// `Log::shared()` (whose path is computed once per process) and `ConfigLoader` never touch the
/// real home. It also points `ConfigLoader::defaultConfigPath` at app/resources/default.toml.
const std::filesystem::path& testHome();

/// The lines appended to the shared log after this capture was made. Making it resets the
/// shared log's configuration to none, so that the threshold is debug.
class SharedLogCapture {
 public:
  SharedLogCapture();

  /// Flushes the shared log and returns the new lines without their CR LF.
  std::vector<std::string> lines() const;
  /// As `lines`, with the timestamp and " - " cut off: "WARNING: Invalid browser ...".
  std::vector<std::string> entries() const;
  /// The messages of the new lines at one level ("DEBUG", "ERROR", ...), prefix cut off.
  std::vector<std::string> messages(const std::string& level) const;

 private:
  std::uintmax_t offset_ = 0;
};

}  // namespace corvane::testing
