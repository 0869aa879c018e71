// Whole-process benchmark: from starting `corvane URL` to the start of the browser that a rule
// chose, against starting and ending a trivial program, measured side by side in one run; and
// the same for an entry with a `profile`, whose browser's Local State is read on the way.
//
//   corvane_launch_bench [iterations]
//   corvane_launch_bench --once-under PROGRAM [ARGS...]
//     runs `PROGRAM ARGS... corvane URL` once in the same setting instead, for a profiler
//     (scripts/update-symbol-order.sh), and exits with its status.
//
// Works in a throw-away HOME and XDG tree; the browser is a tiny program that stamps the
// monotonic time at which it started.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Storage.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv) {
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

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/// A Local State of the size a used browser has (most of it the compressed variations seed),
/// with several profiles, "Work" among them.
void writeLocalState(const fs::path& directory) {
  fs::create_directories(directory);
  std::string profiles;
  const char* names[] = {"Personal", "Family", "Shopping", "Work", "Testing", "Guest-ish"};
  for (int i = 0; i < 6; ++i) {
    profiles += std::string(i == 0 ? "" : ",") + "\"" +
                (i == 0 ? std::string("Default") : "Profile " + std::to_string(i)) +
                "\":{\"active_time\":1702545000.5,\"avatar_icon\":\"chrome://theme/"
                "IDR_PROFILE_AVATAR_26\",\"background_apps\":false,\"gaia_id\":\"\","
                "\"is_ephemeral\":false,\"is_using_default_avatar\":true,"
                "\"managed_user_id\":\"\",\"metrics_bucket_index\":" +
                std::to_string(i + 1) + ",\"name\":\"" + names[i] +
                "\",\"profile_highlight_color\":-1,\"user_name\":\"\"}";
  }
  std::string seed;
  for (int i = 0; i < 48 * 1024; ++i) {
    seed += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919) % 64];
  }
  std::ofstream(directory / "Local State")
      << "{\"browser\":{\"enabled_labs_experiments\":[],\"last_redirect_origin\":\"\"},"
         "\"profile\":{\"info_cache\":{"
      << profiles
      << "},\"last_used\":\"Default\",\"profiles_created\":6},"
         "\"variations_compressed_seed\":\""
      << seed << "\",\"variations_seed_signature\":\"MEUCIQDx\"}";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wrapper;
  if (argc > 1 && std::string_view(argv[1]) == "--once-under") {
    wrapper.assign(argv + 2, argv + argc);
    if (wrapper.empty()) {
      std::fprintf(stderr, "usage: corvane_launch_bench --once-under PROGRAM [ARGS...]\n");
      return 2;
    }
  }
  const int iterations = argc > 1 && wrapper.empty() ? std::atoi(argv[1]) : 200;
  const fs::path binDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path corvane = binDir / "corvane";
  const fs::path browser = binDir / "corvane_stamp_browser";

  const fs::path root =
      fs::temp_directory_path() / ("corvane-launch-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home";
  const fs::path data = root / "share";
  const fs::path runtime = root / "run";
  fs::create_directories(home / ".config" / "corvane");
  fs::create_directories(data / "applications");
  fs::create_directories(runtime / "corvane");
  fs::permissions(runtime, fs::perms::owner_all);
  fs::permissions(runtime / "corvane", fs::perms::owner_all);
  std::ofstream(home / ".config" / "corvane" / ".corvane.toml") << R"(stripTrackingAttributes = true
logLevel = "debug"

[[browsers]]
name = "org.example.Other"
domains = ["other.example"]

[[browsers]]
name = "org.example.Stamp"
domains = ["news.example", "docs.example"]
arguments = ["--new-window"]

[[browsers]]
name = "chromium"
profile = "Work"
domains = ["work.example"]
arguments = ["--new-window"]
)";
  std::ofstream(data / "applications" / "org.example.Stamp.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stamp\nExec=" << browser.string() << " %U\n";
  // Chromium's id, so that the profile is looked up as for the real browser.
  std::ofstream(data / "applications" / "chromium.desktop")
      << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" << browser.string()
      << " %U\n";
  writeLocalState(home / ".config" / "chromium");
  std::ofstream(data / "applications" / "org.example.Other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/false %U\n";
  const fs::path stamp = root / "stamp";

  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("CORVANE_BENCH_STAMP", stamp.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  // Hold the agent's lock so Corvane counts the agent as running and starts none.
  const int agentLock =
      open((runtime / "corvane" / "agent.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (agentLock < 0 || flock(agentLock, LOCK_EX | LOCK_NB) != 0) {
    std::perror("agent lock");
    return 1;
  }

  // On a desktop the agent has created the preferences database and keeps the frontmost
  // application there, so every link reads it; like the agent, this process keeps its
  // connection open throughout.
  corvane::Storage agentStorage(corvane::Storage::defaultDatabasePath());
  const corvane::Date now(std::chrono::system_clock::now());
  agentStorage.saveFocusRecords(corvane::FocusAppInfo{"org.example.Chat", "Chat", now},
                                corvane::FocusAppInfo{"org.example.Mail", "Mail", now});

  const std::string link = "https://news.example/story?utm_source=feed&id=42";
  // Warm the page cache, and let the first start write what only a first start writes (the
  // log, the login item).
  for (int i = 0; i < 5; ++i) {
    waitFor(spawn({corvane.string(), link}));
    waitFor(spawn({browser.string()}));
  }
  if (!wrapper.empty()) {
    wrapper.push_back(corvane.string());
    wrapper.push_back(link);
    const int status = waitFor(spawn(wrapper));
    fs::remove_all(root);
    return status;
  }

  // Milliseconds from starting `corvane LINK` to the browser's start; negative on failure.
  const auto timeLaunch = [&](const std::string& url) {
    fs::remove(stamp);
    const long long start = monotonicNs();
    const int status = waitFor(spawn({corvane.string(), url}));
    long long launched = 0;
    for (int tries = 0; tries < 2000 && launched == 0; ++tries) {
      std::ifstream in(stamp);
      if (!(in >> launched)) {
        launched = 0;
        usleep(500);
      }
    }
    if (status != 0 || launched == 0) {
      std::fprintf(stderr, "corvane did not launch the browser for %s (status %d)\n",
                   url.c_str(), status);
      return -1.0;
    }
    return static_cast<double>(launched - start) / 1e6;
  };
  const std::string profileLink = "https://work.example/story?utm_source=feed&id=42";
  for (int i = 0; i < 5; ++i) timeLaunch(profileLink);

  std::vector<double> corvaneMs;
  std::vector<double> profileMs;
  std::vector<double> profileCostMs;  // per pair, which the machine's drift affects least
  std::vector<double> trivialMs;
  for (int i = 0; i < iterations; ++i) {
    // The two cases alternate, so that both see the same machine.
    const double plain = timeLaunch(link);
    const double withProfile = timeLaunch(profileLink);
    if (plain < 0 || withProfile < 0) return 1;
    corvaneMs.push_back(plain);
    profileMs.push_back(withProfile);
    profileCostMs.push_back(withProfile - plain);

    unsetenv("CORVANE_BENCH_STAMP");
    const long long trivialStart = monotonicNs();
    waitFor(spawn({browser.string()}));
    trivialMs.push_back(static_cast<double>(monotonicNs() - trivialStart) / 1e6);
    setenv("CORVANE_BENCH_STAMP", stamp.c_str(), 1);
  }
  fs::remove_all(root);

  const double corvaneMedian = median(corvaneMs);
  const double trivialMedian = median(trivialMs);
  std::printf("iterations: %d\n", iterations);
  std::printf("trivial program, start to exit:     median %.3f ms, p90 %.3f ms\n", trivialMedian,
              percentile(trivialMs, 0.9));
  std::printf("corvane, start to browser launched: median %.3f ms, p90 %.3f ms\n", corvaneMedian,
              percentile(corvaneMs, 0.9));
  std::printf("ratio: %.2f (target: at most 3)\n", corvaneMedian / trivialMedian);
  const double profileMedian = median(profileMs);
  std::printf("corvane, entry with a profile:      median %.3f ms, p90 %.3f ms\n", profileMedian,
              percentile(profileMs, 0.9));
  std::printf("profile costs: %+.3f ms between the medians, %+.3f ms median of pairs "
              "(target: at most 1 ms)\n",
              profileMedian - corvaneMedian, median(profileCostMs));
  return 0;
}
