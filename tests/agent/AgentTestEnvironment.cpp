/*
 * Gives the test program a throwaway home and helpers for isolated directories and variables. The
 * home is created on first use and shared by all callers; the global environment redirects the
 * variables before the tests and deletes the tree after them.
 */
#include "AgentTestEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>

namespace corvane::testing {

namespace {

std::filesystem::path makeHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-agent-test-XXXXXX");
  // mkdtemp replaces the X's in place, so pattern then names the new directory. Without one the
  // tests must not run on, as they could reach the real home.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto& home = agentTestHome();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code error;
    std::filesystem::remove_all(agentTestHome(), error);
  }
};

// Registered during static initialization, ahead of RUN_ALL_TESTS; GoogleTest owns and deletes the
// object.
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace

const std::filesystem::path& agentTestHome() {
  static const std::filesystem::path home = makeHome();
  return home;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv replaces the value; an empty saved_ means the variable was unset, which
  // differs from set but empty.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::filesystem::path freshDirectory(const std::string& name) {
  static std::atomic<int> counter{0};
  // The counter is shared by all names, so repeated calls with one name still get different
  // directories.
  auto directory = agentTestHome() / (name + "-" + std::to_string(counter++));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory;
}

}  // namespace corvane::testing
