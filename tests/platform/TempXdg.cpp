/*
 * Builds the surroundings the platform tests run in: a throwaway XDG tree with matching
 * environment variables, desktop entries, and recorder programs that write down how they were
 * started. A test creates a TempXdg, installs an entry whose Exec line names a recorder, has the
 * code under test launch it, and then reads the result with awaitRecord. Recorder and reader share
 * only files in a ".record" directory beside the script, with "done" written last as the signal
 * that the others are complete.
 */
#include "TempXdg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

// Log::shared() fixes its file from $HOME on first use; keep it out of the real home for the
// whole program, whichever test touches it first.
class ProgramHome : public ::testing::Environment {
 public:
  void SetUp() override {
    directory_.emplace("corvane-platform");
    environment_.emplace();
    environment_->set("HOME", directory_->path().string());
  }
  void TearDown() override {
    // Reverse order of SetUp: the environment object goes before the directory that HOME was
    // pointed at.
    environment_.reset();
    directory_.reset();
  }

 private:
  std::optional<ScratchDirectory> directory_;
  std::optional<ScopedEnvironment> environment_;
};

// Registered during static initialisation, so SetUp runs before the first test. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kProgramHome =
    ::testing::AddGlobalTestEnvironment(new ProgramHome);

// Each separator ends a part, and leftover text forms a last one, so terminated and separated
// lists both work: "a;b;" and "a;b" with ';' give {a, b}. Empty parts before a separator are kept,
// so an empty argument survives; empty text gives no parts.
std::vector<std::string> splitLines(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

}  // namespace

TempXdg::TempXdg() {
  for (const fs::path& dir :
       {home(), dataHome(), systemData1(), systemData2(), configHome(), runtimeDir(), bin()}) {
    fs::create_directories(dir);
  }
  // create_directories leaves a mode that depends on the umask, so owner-only access is set
  // explicitly.
  fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
  setEnv("HOME", home().string());
  setEnv("XDG_DATA_HOME", dataHome().string());
  setEnv("XDG_DATA_DIRS", systemData1().string() + ":" + systemData2().string());
  setEnv("XDG_CONFIG_HOME", configHome().string());
  setEnv("XDG_RUNTIME_DIR", runtimeDir().string());
  setEnv("XDG_CURRENT_DESKTOP", std::nullopt);
  setEnv("LC_ALL", std::nullopt);
  setEnv("LC_MESSAGES", std::nullopt);
  setEnv("LANG", std::nullopt);
}

TempXdg::~TempXdg() = default;

// The temporary stream closes at the end of its statement, so the content is on file before the
// mode changes and before a caller runs the file as a script. Without a mode, existing or default
// permissions stay.
void writeFile(const fs::path& file, std::string_view content, std::optional<fs::perms> mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  if (mode) fs::permissions(file, *mode, fs::perm_options::replace);
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit. A failing wait can overrun the limit by about one sleep.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The record path is pasted into a single-quoted Python literal, so it must contain no quote or
// backslash.
void writeRecorder(const fs::path& file, bool linger) {
  const fs::path record = file.string() + ".record";
  std::string script = R"(#!/usr/bin/env python3
import os, sys, time
out = )" + std::string("'") +
                       record.string() + R"('
os.makedirs(out, exist_ok=True)
def put(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
fds = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        fds.append(str(fd) + ' ' + os.readlink('/proc/self/fd/%d' % fd))
    except OSError:
        pass
put('argv', b''.join(os.fsencode(a) + b'\0' for a in sys.argv[1:]))
put('fds', '\n'.join(fds).encode())
put('stdin', os.readlink('/proc/self/fd/0').encode())
put('cwd', os.fsencode(os.getcwd()))
put('session', b'leader' if os.getsid(0) == os.getpid() else b'member')
status = open('/proc/self/status').read()
put('sigblk', [l.split()[1] for l in status.splitlines() if l.startswith('SigBlk:')][0].encode())
for name in ('XDG_ACTIVATION_TOKEN', 'DESKTOP_STARTUP_ID'):
    if name in os.environ:
        put(name, os.fsencode(os.environ[name]))
put('done', b'')
)";
  // A lingering recorder stays alive after writing "done" until a file named "release" appears in
  // its record directory.
  if (linger) {
    script += "while not os.path.exists(os.path.join(out, 'release')):\n    time.sleep(0.02)\n";
  }
  writeFile(file, script, fs::perms::owner_all);
}

// Returns nullopt if "done" does not appear in time. The marker is not removed, so a second run of
// the same recorder would not be waited for.
std::optional<Record> awaitRecord(const fs::path& recorder) {
  const fs::path dir = recorder.string() + ".record";
  if (!waitFor([&] { return fs::exists(dir / "done"); })) return std::nullopt;
  Record record;
  record.argv = splitLines(readFile(dir / "argv"), '\0');
  record.fds = splitLines(readFile(dir / "fds"), '\n');
  record.stdinTarget = readFile(dir / "stdin");
  record.cwd = readFile(dir / "cwd");
  record.session = readFile(dir / "session");
  record.blockedSignals = readFile(dir / "sigblk");
  // The script writes this file only if the variable was set, which keeps unset distinct from
  // empty.
  if (fs::exists(dir / "XDG_ACTIVATION_TOKEN")) {
    record.activationToken = readFile(dir / "XDG_ACTIVATION_TOKEN");
  }
  if (fs::exists(dir / "DESKTOP_STARTUP_ID"))
    record.startupId = readFile(dir / "DESKTOP_STARTUP_ID");
  return record;
}

// `extra` follows the Exec line verbatim, so it must bring its own line ends, as in "Path=/x\n".
fs::path installRecorderEntry(const TempXdg& xdg, const std::string& id, const std::string& exec,
                              const std::string& extra) {
  const fs::path file = xdg.systemData1() / "applications" / (id + ".desktop");
  writeFile(file, "[Desktop Entry]\nType=Application\nName=Recorder\nIcon=rec-icon\nExec=" + exec +
                      "\n" + extra);
  return file;
}

// A zombie keeps its /proc entry, so this turns true only once the process has been reaped, not
// merely exited.
bool processGone(pid_t pid) {
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  return waitFor([&] { return !fs::exists(stat); });
}

}  // namespace corvane::testing
