// Whole-process benchmark: from starting `corvane URL` to the start of the browser that a rule
// chose, against starting and ending a trivial program, measured side by side in one run; and
// the same for an entry with a `profile`, whose browser's Local State is read on the way, and
// for a configuration of 200 entries and rules whose 150 link patterns (100 globs, 50 regular
// expressions) and 10 rewrites the link passes before the last entry takes it; and that same
// configuration as an organisation's file (corvane/corvane.toml in XDG_CONFIG_DIRS) under a user
// file of one setting; and the 3 entries with the history off, against them with the history
// on and a workspace rule and a "browser in front last" rule that the link passes (the latter
// asks the database).
//
//   corvane_launch_bench [iterations]
//   corvane_launch_bench --once-under PROGRAM [ARGS...]
//     runs `PROGRAM ARGS... corvane URL` once in the same setting instead, for a profiler
//     (scripts/update-symbol-order.sh), and exits with its status; with CORVANE_BENCH_CASE set
//     to "patterns" or "large", through that configuration.
//
// Works in a throw-away HOME and XDG tree; the browser is a tiny program that stamps the
// monotonic time at which it started.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ThrowAwayDesktop.h"

namespace fs = std::filesystem;

namespace {

using corvane::bench::median;
using corvane::bench::monotonicNs;
using corvane::bench::percentile;
using corvane::bench::spawn;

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

  const corvane::bench::ThrowAwayDesktop desktop(
      fs::temp_directory_path() / ("corvane-launch-bench-" + std::to_string(getpid())), "");
  if (!desktop.ready()) return 1;
  const fs::path& home = desktop.home;
  const fs::path& data = desktop.data;
  const fs::path configFile = home / ".config" / "corvane" / ".corvane.toml";
  std::ofstream(configFile) << R"(stripTrackingAttributes = true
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
  // The same browsers, behind 199 entries and rules that the link passes first: 50 rules with a
  // regular expression, 100 entries with a glob, 49 with domains; and 10 rewrites before them.
  const fs::path plainConfig = desktop.root / "plain.toml";
  const fs::path patternsConfig = desktop.root / "patterns.toml";
  const fs::path largeConfig = desktop.root / "large.toml";
  fs::copy_file(configFile, plainConfig);
  // As large, with domains where the other has patterns: what the patterns themselves cost.
  for (const bool withPatterns : {true, false}) {
    std::ofstream patterns(withPatterns ? patternsConfig : largeConfig);
    patterns << "stripTrackingAttributes = true\nlogLevel = \"debug\"\n";
    if (withPatterns) {
      patterns << "unwrapRedirects = true\nstripListedTrackingParameters = true\n";
      for (int i = 0; i < 10; ++i) {
        if (i < 5) {
          patterns << "\n[[rewrites]]\nmatch = \"old" << i << ".example/*\"\n"
                   << "replace = \"https://new" << i << ".example/\"\n";
        } else {
          patterns << "\n[[rewrites]]\nmatch = \"re:^https://mirror" << i
                   << "\\\\.example/(.*)\"\nreplace = \"https://site" << i << ".example/$1\"\n";
        }
      }
      for (int i = 0; i < 50; ++i) {
        patterns << "\n[[rules]]\nurls = [\"re:^https://(www\\\\.)?site" << i
                 << "\\\\.example/(watch|v)/[0-9a-f]{8}\"]\nbrowser = \"org.example.Other\"\n";
      }
    }
    for (int i = 0; i < 199; ++i) {
      patterns << "\n[[browsers]]\nname = \"org.example.Other\"\n";
      if (!withPatterns || i >= 100) {
        patterns << "domains = [\"other" << i << ".example\"]\n";
      } else {
        patterns << "urls = [\"*.site" << i << ".example/projects/*\"]\n";
      }
      // 150 entries and 50 rules make the 200.
      if (withPatterns && i == 148) break;
    }
    patterns << "\n[[browsers]]\nname = \"org.example.Stamp\"\ndomains = [\"news.example\"]\n"
                "arguments = [\"--new-window\"]\n";
  }
  // The 3 entries without a history, and with it and the rules of workspaces and of the
  // browser in front last tried on the way.
  const fs::path noHistoryConfig = desktop.root / "no-history.toml";
  const fs::path newRulesConfig = desktop.root / "new-rules.toml";
  {
    std::ifstream in(plainConfig);
    const std::string plainText((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    std::ofstream(noHistoryConfig) << "historyDays = 0\n" << plainText;
    std::ofstream(newRulesConfig)
        << "historyDays = 7\nuseLastBrowser = true\n"
        << plainText
        << "\n[[rules]]\nworkspaces = [\"2\", \"Personal\"]\nbrowser = \"org.example.Other\"\n"
           "\n[[rules]]\ndomains = [\"news.example\"]\nbrowser = \"last\"\n"
           "\n[[browsers]]\nname = \"org.example.Other\"\nworkspaces = [\"3\"]\n";
  }
  const auto useConfig = [&](const fs::path& chosen) {
    fs::copy_file(chosen, configFile, fs::copy_options::overwrite_existing);
  };
  // The organisation's file is looked for in every case; only this one has it.
  const fs::path organisationFile = desktop.root / "etc-xdg" / "corvane" / "corvane.toml";
  const fs::path organisationConfig = desktop.root / "organisation.toml";
  const fs::path userBesideOrganisation = desktop.root / "user-beside-organisation.toml";
  fs::create_directories(organisationFile.parent_path());
  fs::copy_file(patternsConfig, organisationConfig);
  std::ofstream(userBesideOrganisation) << "logLevel = \"debug\"\n";
  fs::permissions(organisationConfig, fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
  const auto useOrganisation = [&](bool used) {
    if (used) {
      fs::copy_file(organisationConfig, organisationFile, fs::copy_options::overwrite_existing);
      useConfig(userBesideOrganisation);
    } else {
      fs::remove(organisationFile);
    }
  };

  std::ofstream(data / "applications" / "org.example.Stamp.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stamp\nExec=" << browser.string() << " %U\n";
  // Chromium's id, so that the profile is looked up as for the real browser.
  std::ofstream(data / "applications" / "chromium.desktop")
      << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" << browser.string() << " %U\n";
  writeLocalState(home / ".config" / "chromium");
  std::ofstream(data / "applications" / "org.example.Other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/false %U\n";
  const fs::path stamp = desktop.root / "stamp";
  setenv("CORVANE_BENCH_STAMP", stamp.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  const std::string link = "https://news.example/story?utm_source=feed&id=42";
  // Warm the page cache, and let the first start write what only a first start writes (the
  // log, the login item).
  for (int i = 0; i < 5; ++i) {
    waitFor(spawn({corvane.string(), link}));
    waitFor(spawn({browser.string()}));
  }
  if (!wrapper.empty()) {
    // CORVANE_BENCH_CASE=patterns (or large) profiles that configuration instead of the plain one.
    if (const char* chosen = std::getenv("CORVANE_BENCH_CASE")) {
      if (std::string_view(chosen) == "patterns") useConfig(patternsConfig);
      if (std::string_view(chosen) == "large") useConfig(largeConfig);
    }
    wrapper.push_back(corvane.string());
    wrapper.push_back(link);
    return waitFor(spawn(wrapper));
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
      std::fprintf(stderr, "corvane did not launch the browser for %s (status %d)\n", url.c_str(),
                   status);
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
  std::vector<double> patternsMs;
  std::vector<double> largeMs;
  std::vector<double> organisationMs;
  std::vector<double> noHistoryMs;
  std::vector<double> newRulesMs;
  useConfig(patternsConfig);
  for (int i = 0; i < 5; ++i) timeLaunch(link);
  useConfig(largeConfig);
  for (int i = 0; i < 5; ++i) timeLaunch(link);
  useOrganisation(true);
  for (int i = 0; i < 5; ++i) timeLaunch(link);
  useOrganisation(false);
  useConfig(plainConfig);
  for (int i = 0; i < iterations; ++i) {
    // The cases alternate, so that all see the same machine.
    const double plain = timeLaunch(link);
    const double withProfile = timeLaunch(profileLink);
    useConfig(patternsConfig);
    const double throughPatterns = timeLaunch(link);
    useConfig(largeConfig);
    const double throughLarge = timeLaunch(link);
    useOrganisation(true);
    const double throughOrganisation = timeLaunch(link);
    useOrganisation(false);
    useConfig(noHistoryConfig);
    const double withoutHistory = timeLaunch(link);
    useConfig(newRulesConfig);
    const double throughNewRules = timeLaunch(link);
    useConfig(plainConfig);
    if (plain < 0 || withProfile < 0 || throughPatterns < 0 || throughLarge < 0 ||
        throughOrganisation < 0 || withoutHistory < 0 || throughNewRules < 0) {
      return 1;
    }
    noHistoryMs.push_back(withoutHistory);
    newRulesMs.push_back(throughNewRules);
    organisationMs.push_back(throughOrganisation);
    patternsMs.push_back(throughPatterns);
    largeMs.push_back(throughLarge);
    corvaneMs.push_back(plain);
    profileMs.push_back(withProfile);
    profileCostMs.push_back(withProfile - plain);

    unsetenv("CORVANE_BENCH_STAMP");
    const long long trivialStart = monotonicNs();
    waitFor(spawn({browser.string()}));
    trivialMs.push_back(static_cast<double>(monotonicNs() - trivialStart) / 1e6);
    setenv("CORVANE_BENCH_STAMP", stamp.c_str(), 1);
  }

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
  std::printf(
      "profile costs: %+.3f ms between the medians, %+.3f ms median of pairs "
      "(target: at most 1 ms)\n",
      profileMedian - corvaneMedian, median(profileCostMs));
  const double patternsMedian = median(patternsMs);
  const double largeMedian = median(largeMs);
  std::printf("corvane, 200 entries, only domains: median %.3f ms, p90 %.3f ms\n", largeMedian,
              percentile(largeMs, 0.9));
  std::printf("corvane, patterns, rules, rewrites:  median %.3f ms, p90 %.3f ms\n", patternsMedian,
              percentile(patternsMs, 0.9));
  // The new keys against a configuration as large without them: what patterns, rules and
  // rewrites cost. Against 3 entries: what reading and trying 200 entries costs besides.
  std::printf(
      "ratio past the patterns: %.2f against %.2f with 200 entries of domains (%+.1f %%, target: "
      "at most +10 %%), %.2f with 3 entries\n",
      patternsMedian / trivialMedian, largeMedian / trivialMedian,
      100.0 * (patternsMedian / largeMedian - 1.0), corvaneMedian / trivialMedian);
  // Refused unless root owns it: then the link would go through the user's file alone.
  if (geteuid() != 0) std::printf("(not root: the organisation's file below is refused)\n");
  const double organisationMedian = median(organisationMs);
  std::printf("corvane, the same as the organisation's file: median %.3f ms, p90 %.3f ms\n",
              organisationMedian, percentile(organisationMs, 0.9));
  std::printf(
      "ratio: %.2f against %.2f in the user's file alone (%+.1f %%, target: at most +5 %%)\n",
      organisationMedian / trivialMedian, patternsMedian / trivialMedian,
      100.0 * (organisationMedian / patternsMedian - 1.0));
  const double noHistoryMedian = median(noHistoryMs);
  const double newRulesMedian = median(newRulesMs);
  std::printf("corvane, 3 entries, history off:    median %.3f ms, p90 %.3f ms\n", noHistoryMedian,
              percentile(noHistoryMs, 0.9));
  std::printf("corvane, history, workspace and last-browser rules: median %.3f ms, p90 %.3f ms\n",
              newRulesMedian, percentile(newRulesMs, 0.9));
  std::printf("ratio: %.2f against %.2f without them (%+.1f %%, target: at most +5 %%)\n",
              newRulesMedian / trivialMedian, noHistoryMedian / trivialMedian,
              100.0 * (newRulesMedian / noHistoryMedian - 1.0));
  return 0;
}
