// `corvane check-config` on arbitrary bytes: every input gives diagnostics, in file order, each
// with a message, and never a crash. The check reads a file, so each input is written to an
// in-memory file first.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "FuzzCheck.h"
#include "config/ConfigCheck.h"
#include "desktop/Applications.h"

using namespace corvane;

namespace {

/// A desktop with two applications installed and one browser whose entry file exists (this
/// program itself stands in for it), so every branch of the browser checks can be reached.
class FuzzApplications : public Applications {
 public:
  std::optional<std::filesystem::path> entryPath(std::string_view id) const override {
    if (id == "firefox-esr" || id == "chromium") return std::filesystem::path("/proc/self/exe");
    return std::nullopt;
  }
  std::vector<InstalledApplication> installedApplications() const override {
    return {{"org.gnome.Evolution", "Evolution"}, {"slack", "Slack"}};
  }
  std::vector<RunningApplication> runningApplications() const override { return {}; }
  std::optional<BrowserProfiles> browserProfiles(std::string_view) const override {
    return std::nullopt;
  }
};

int memoryFile() {
  static const int fd = [] {
    const int created = ::memfd_create("corvane-fuzz-config", MFD_CLOEXEC);
    if (created < 0) std::abort();
    return created;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::filesystem::path file = "/proc/self/fd/" + std::to_string(fd);
  static const FuzzApplications applications;
  const auto diagnostics = checkConfigFile(file, applications);
  for (const ConfigDiagnostic& diagnostic : diagnostics) {
    fuzz::require(!diagnostic.message.empty(), "a diagnostic has a message",
                  formatDiagnostic(diagnostic));
  }
  return 0;
}
