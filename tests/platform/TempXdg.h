#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::testing {

/// A private desktop for one test: a temporary HOME with its own XDG data, config and runtime
/// directories (two system data directories, so precedence can be seen). The variables are
/// set on construction and restored on destruction, and the tree is removed.
class TempXdg {
 public:
  TempXdg();
  ~TempXdg();
  TempXdg(const TempXdg&) = delete;
  TempXdg& operator=(const TempXdg&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path dataHome() const { return root_ / "home/.local/share"; }
  std::filesystem::path systemData1() const { return root_ / "system1"; }
  std::filesystem::path systemData2() const { return root_ / "system2"; }
  std::filesystem::path configHome() const { return root_ / "home/.config"; }
  std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
  std::filesystem::path bin() const { return root_ / "bin"; }

  /// Sets (or with none, unsets) a variable until this object ends.
  void setEnv(const std::string& name, std::optional<std::string> value) {
    environment_.set(name, value);
  }

 private:
  ScratchDirectory directory_{"corvane-xdg"};
  std::filesystem::path root_ = directory_.path();
  ScopedEnvironment environment_;
};

/// Writes `content` to `file`, making its folders; `mode` applied when given.
void writeFile(const std::filesystem::path& file, std::string_view content,
               std::optional<std::filesystem::perms> mode = std::nullopt);

/// Waits for `done`, polling, at most `limit`; whether it came true.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

/// A Python program at `file` that records what it was started with into `file` + ".record/":
/// "argv" (its arguments after argv[0], NUL-separated), "fds" (descriptors open beyond 0-2),
/// "stdin", "cwd", "session" ("leader" when it leads its session) and "sigblk", then the file
/// "done" last. With `linger`, it then waits until the file "release" appears.
void writeRecorder(const std::filesystem::path& file, bool linger = false);

struct Record {
  std::vector<std::string> argv;
  std::vector<std::string> fds;
  std::string stdinTarget;
  std::string cwd;
  std::string session;
  std::string blockedSignals;
  /// The startup token variables it was started with, when set.
  std::optional<std::string> activationToken;
  std::optional<std::string> startupId;
};

/// The record of a recorder once its "done" file exists; none on timeout.
std::optional<Record> awaitRecord(const std::filesystem::path& recorder);

/// A browser entry whose program records how it was started: `id` in the first system data
/// directory, named Recorder with the icon rec-icon, `exec` (a recorder) and `extra` lines.
/// Returns its file.
std::filesystem::path installRecorderEntry(const TempXdg& xdg, const std::string& id,
                                           const std::string& exec, const std::string& extra = "");

/// Whether `pid` is gone for good, not a zombie (waits for it to go).
bool processGone(pid_t pid);

}  // namespace corvane::testing
