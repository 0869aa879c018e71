// What the whole-process benchmarks share: a throw-away desktop session for `corvane`, child
// processes, the monotonic clock and the statistics they print.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/AgentPresence.h"
#include "storage/Storage.h"

extern char** environ;

namespace corvane::bench {

inline long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

/// Starts `argv` (its first element found on PATH) with this process's environment; ends the
/// benchmark if it cannot.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  return pid;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

/// A home and XDG tree under `root` (the directory given), made empty and set in the
/// environment as a desktop session sets them, with the agent's part played: its lock held, so
/// that Corvane starts no agent, and the preferences database created and kept open with a
/// frontmost application in it, as the agent keeps it. `root` is removed with it.
class ThrowAwayDesktop {
 public:
  /// XDG_DATA_DIRS is the tree's share/ (`data`), then `moreDataDirs` unless it is empty.
  ThrowAwayDesktop(std::filesystem::path directory, const std::string& moreDataDirs)
      : root(std::move(directory)),
        home(this->root / "home"),
        data(this->root / "share"),
        runtime(this->root / "run") {
    namespace fs = std::filesystem;
    fs::remove_all(this->root);
    fs::create_directories(home / ".config" / "corvane");
    fs::create_directories(data / "applications");
    fs::create_directories(runtime / "corvane");
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(runtime / "corvane", fs::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    const std::string dataDirs =
        moreDataDirs.empty() ? data.string() : data.string() + ":" + moreDataDirs;
    setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // No organisation's file but one a benchmark writes there.
    setenv("XDG_CONFIG_DIRS", (root / "etc-xdg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);

    // The agent's lock as the agent holds it (an open-file-description lock, which Corvane
    // tests, and a flock), with its id and status; its records name it, so Corvane believes
    // them and the benchmark times the check a real launch makes.
    agentLock_ =
        open((runtime / "corvane" / "agent.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const std::string instance = "0123456789abcdef0123456789abcdef";
    const std::string text = agentLockText(instance, AgentStatus::watching);
    if (agentLock_ < 0 || flock(agentLock_, LOCK_EX | LOCK_NB) != 0 ||
        fcntl(agentLock_, F_OFD_SETLK, &whole) != 0 ||
        pwrite(agentLock_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      std::perror("agent lock");
      return;
    }
    storage_ = std::make_unique<Storage>(Storage::defaultDatabasePath());
    const Date now(std::chrono::system_clock::now());
    storage_->saveFocusRecords(FocusAppInfo{"org.example.Chat", "Chat", now, instance},
                               FocusAppInfo{"org.example.Mail", "Mail", now, instance});
  }

  ~ThrowAwayDesktop() {
    storage_.reset();
    if (agentLock_ >= 0) close(agentLock_);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  ThrowAwayDesktop(const ThrowAwayDesktop&) = delete;
  ThrowAwayDesktop& operator=(const ThrowAwayDesktop&) = delete;

  /// The agent's lock is held and the database made.
  bool ready() const { return storage_ != nullptr; }

  const std::filesystem::path root;
  const std::filesystem::path home;
  const std::filesystem::path data;
  const std::filesystem::path runtime;

 private:
  int agentLock_ = -1;
  std::unique_ptr<Storage> storage_;
};

}  // namespace corvane::bench
