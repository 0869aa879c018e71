#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::testing {

/// The temporary home of this test program: a global environment points $HOME and the XDG
/// variables into it before the first test, so nothing reaches the real user's files.
const std::filesystem::path& agentTestHome();

/// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

/// A fresh empty directory under the test home.
std::filesystem::path freshDirectory(const std::string& name);

}  // namespace corvane::testing
