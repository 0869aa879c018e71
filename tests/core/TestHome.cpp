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

std::filesystem::path& homeStorage() {
  static std::filesystem::path home;
  return home;
}

class TestHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make a temporary home";
    homeStorage() = pattern;
    const std::filesystem::path home = pattern;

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
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    if (!homeStorage().empty()) std::filesystem::remove_all(homeStorage(), ignored);
  }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

// Registered before main, as GoogleTest asks when gtest_main provides main.
[[maybe_unused]] ::testing::Environment* const kTestHome =
    ::testing::AddGlobalTestEnvironment(new TestHomeEnvironment);

}  // namespace

const std::filesystem::path& testHome() {
  return homeStorage();
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

SharedLogCapture::SharedLogCapture() {
  Log::shared().setConfig(nullptr);
  Log::shared().flush();
  std::error_code error;
  const auto size = std::filesystem::file_size(Log::logFileURL(), error);
  offset_ = error ? 0 : size;
}

std::vector<std::string> SharedLogCapture::lines() const {
  Log::shared().flush();
  const std::string content = readFile(Log::logFileURL());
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
