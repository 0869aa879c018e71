#include "TestHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "Log.h"
#include "config/ConfigLoader.h"

namespace corvane::testing {

namespace {

class TestHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_.emplace("corvane-home");
    const std::filesystem::path& home = home_->path();
    set("HOME", home);
    set("XDG_CONFIG_HOME", home / ".config");
    set("XDG_DATA_HOME", home / ".local" / "share");
    set("XDG_STATE_HOME", home / ".local" / "state");
    set("XDG_CACHE_HOME", home / ".cache");
    std::filesystem::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    set("XDG_RUNTIME_DIR", home / "runtime");

    ConfigLoader::setDefaultConfigURLForTesting(CORVANE_DEFAULT_CONFIG);
  }

  void TearDown() override {
    // Lines still queued would otherwise be written into a directory that is gone.
    Log::shared().flush();
    environment_.reset();
    home_.reset();
  }

  const std::filesystem::path& home() const {
    static const std::filesystem::path none;
    return home_ ? home_->path() : none;
  }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    if (!environment_) environment_.emplace();
    environment_->set(name, value.string());
  }

  std::optional<ScratchDirectory> home_;
  std::optional<ScopedEnvironment> environment_;
};

TestHomeEnvironment* const kTestHomeEnvironment = new TestHomeEnvironment;

// Registered before main, as GoogleTest asks when gtest_main provides main.
[[maybe_unused]] ::testing::Environment* const kTestHome =
    ::testing::AddGlobalTestEnvironment(kTestHomeEnvironment);

}  // namespace

const std::filesystem::path& testHome() {
  return kTestHomeEnvironment->home();
}

SharedLogCapture::SharedLogCapture() {
  Log::shared().setLevelName(std::nullopt);
  Log::shared().flush();
  std::error_code error;
  const auto size = std::filesystem::file_size(Log::logFilePath(), error);
  offset_ = error ? 0 : size;
}

std::vector<std::string> SharedLogCapture::lines() const {
  Log::shared().flush();
  const std::string content = readFile(Log::logFilePath());
  std::vector<std::string> result;
  std::size_t start = offset_ < content.size() ? offset_ : content.size();
  while (start < content.size()) {
    auto end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    result.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return result;
}

std::vector<std::string> SharedLogCapture::entries() const {
  std::vector<std::string> result;
  for (auto& line : lines()) {
    const auto separator = line.find(" - ");
    result.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
  }
  return result;
}

std::vector<std::string> SharedLogCapture::messages(const std::string& level) const {
  std::vector<std::string> result;
  const std::string prefix = level + ": ";
  for (auto& entry : entries()) {
    if (entry.rfind(prefix, 0) == 0) result.push_back(entry.substr(prefix.size()));
  }
  return result;
}

}  // namespace corvane::testing
