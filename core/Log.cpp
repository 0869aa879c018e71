#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Paths.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 7> kLevelNames = {"trace",   "debug", "info",    "notice",
                                                         "warning", "error", "critical"};
constexpr std::array<std::string_view, 7> kLevelLabels = {"TRACE",   "DEBUG", "INFO",    "NOTICE",
                                                          "WARNING", "ERROR", "CRITICAL"};
constexpr std::string_view kFallbackLine = "fallback to .debug log level\r\n";
constexpr mode_t kLogFileMode = 0640;

/// ISO 8601 in UTC with whole seconds, e.g. 2025-03-01T14:05:09Z.
std::string timestamp(std::chrono::system_clock::time_point now) {
  // Calendar arithmetic rather than gmtime_r and strftime: those load the local time zone
  // first, a file read and a parse at every start for a text that is in UTC anyway.
  using namespace std::chrono;
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(now) - day);
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

/// Reports a failure of the file sink; the log itself is what failed, so standard error, where
/// errors belong, is all there is. Standard output stays for what a command was asked to print.
void report(const std::filesystem::path& file, std::string_view what, int error,
            std::size_t droppedLines, const char* reason = nullptr) {
  std::fprintf(stderr, "Corvane: %.*s %s: %s", static_cast<int>(what.size()), what.data(),
               file.c_str(), reason != nullptr ? reason : std::strerror(error));
  if (droppedLines > 0) std::fprintf(stderr, " (%zu line(s) dropped)", droppedLines);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

/// Creates a missing log file with exactly 0640, whatever the umask, and its missing parent
/// directories for the user alone; an existing file is left as it is.
void createLogFile(const std::filesystem::path& file) {
  if (file.has_parent_path()) createPrivateDirectories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
  if (fd >= 0) {
    ::fchmod(fd, kLogFileMode);
    ::close(fd);
  } else if (errno != EEXIST) {
    report(file, "cannot create the log file", errno, 0);
  }
}

/// Appends complete lines: open at the end, write, synchronise to disk, close. The file is not
/// re-created here: a log deleted while running loses its lines until the next start.
void append(const std::filesystem::path& file, const std::string& bytes, std::size_t lines) {
  // Non-blocking, so that a FIFO in the log's place fails at once when nobody reads it instead
  // of holding the process for ever; one that is read takes the lines as a file would.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENXIO would read "No such device or address".
    const int error = errno;
    report(file, "cannot open the log file", error, lines,
           error == ENXIO ? "a FIFO that nobody reads" : nullptr);
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      report(file, "cannot write to the log file", errno, 0);
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

struct Log::Impl {
  explicit Impl(std::filesystem::path logFile) : file(std::move(logFile)) {}

  void enqueue(std::string lines) {
    bool drainHere = false;
    {
      const std::lock_guard lock(queueMutex);
      queue.push_back(std::move(lines));
      ++queued;
      if (writer.joinable()) wake.notify_one();
      drainHere = writeInCaller;
    }
    // The background writer could not be started: write here rather than let lines pile up.
    if (drainHere) drain();
  }

  /// Takes everything queued and writes it, in the calling thread. `drainMutex` is held from
  /// taking the batch to the end of its write, so batches reach the file in queue order
  /// whichever thread writes them.
  void drain() {
    const std::lock_guard drain(drainMutex);
    std::vector<std::string> batch;
    {
      const std::lock_guard lock(queueMutex);
      batch.swap(queue);
    }
    if (!batch.empty()) {
      // One open, write, sync and close for all lines queued meanwhile: the lines and their
      // order are the same as line by line, at a fraction of the fsync calls.
      std::string bytes;
      for (const auto& lines : batch) bytes += lines;
      append(file, bytes, batch.size());
    }
    const std::lock_guard lock(queueMutex);
    written += batch.size();
    progress.notify_all();
  }

  void run() {
    std::unique_lock lock(queueMutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and everything is written
      lock.unlock();
      drain();
      lock.lock();
    }
  }

  const std::filesystem::path file;

  mutable std::mutex levelMutex;
  std::optional<std::string> levelName;

  std::mutex drainMutex;             // held by whoever is writing a batch
  std::mutex queueMutex;             // guards everything below
  std::condition_variable wake;      // lines were queued, or the writer is to stop
  std::condition_variable progress;  // lines were written
  std::vector<std::string> queue;    // each entry is one call's output, whole lines
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  bool stopping = false;
  bool writeInCaller = false;
  std::thread writer;
};

Log::Log(std::filesystem::path file) : impl_(std::make_unique<Impl>(std::move(file))) {
  createLogFile(impl_->file);
}

Log::~Log() {
  {
    const std::lock_guard lock(impl_->queueMutex);
    impl_->stopping = true;
  }
  if (impl_->writer.joinable()) {
    impl_->wake.notify_one();
    impl_->writer.join();
  }
  impl_->drain();
}

void Log::startWriter() {
  const std::lock_guard lock(impl_->queueMutex);
  if (impl_->writer.joinable() || impl_->writeInCaller || impl_->stopping) return;
  try {
    impl_->writer = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error& error) {
    report(impl_->file, "cannot start the log writer for", error.code().value(), 0);
    impl_->writeInCaller = true;
  }
}

Log& Log::shared() {
  // Never destroyed, so that logging stays safe in any static destructor; the atexit handler
  // writes out what is queued at normal exit.
  static Log* const instance = [] {
    auto* log = new Log(logFilePath());
    std::atexit([] { Log::shared().flush(); });
    return log;
  }();
  return *instance;
}

const std::filesystem::path& Log::logFilePath() {
  static const std::filesystem::path url = homeDirectory() / ".corvane.log";
  return url;
}

void Log::setLevelName(std::optional<std::string> logLevel) {
  const std::lock_guard lock(impl_->levelMutex);
  impl_->levelName = std::move(logLevel);
}

namespace {

/// Appends `message` with its control characters escaped, so that one event stays one line:
/// a link or a file name with a line break in it cannot write a line of its own.
void appendEscaped(std::string& line, std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    }
  }
}

}  // namespace

namespace {

thread_local std::optional<Log::Level> quietBelow;

}  // namespace

QuietLog::QuietLog(Log::Level below) : previous_(quietBelow) {
  if (!quietBelow || *quietBelow < below) quietBelow = below;
}

QuietLog::~QuietLog() {
  quietBelow = previous_;
}

void Log::log(std::string_view message, Level level) {
  if (quietBelow && level < *quietBelow) return;
  const auto now = std::chrono::system_clock::now();

  auto threshold = Level::debug;
  bool fallback = false;
  {
    const std::lock_guard lock(impl_->levelMutex);
    if (impl_->levelName) {
      if (const auto configured = levelFromName(*impl_->levelName)) {
        threshold = *configured;
      } else {
        fallback = true;  // threshold stays debug
      }
    }
  }
  if (level < threshold) {
    if (fallback) impl_->enqueue(std::string(kFallbackLine));
    return;
  }

  std::string lines;
  if (fallback) lines = kFallbackLine;
  lines += timestamp(now);
  lines += " - ";
  lines += kLevelLabels[static_cast<std::size_t>(level)];
  lines += ": ";
  appendEscaped(lines, message);
  lines += "\r\n";
  impl_->enqueue(std::move(lines));
}

void Log::flush() {
  std::unique_lock lock(impl_->queueMutex);
  if (!impl_->writer.joinable()) {
    lock.unlock();
    impl_->drain();
    return;
  }
  const auto target = impl_->queued;
  impl_->progress.wait(lock, [this, target] { return impl_->written >= target; });
}

std::string_view levelName(Log::Level level) {
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<Log::Level> levelFromName(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (kLevelNames[i] == name) return static_cast<Log::Level>(i);
  }
  return std::nullopt;
}

}  // namespace corvane
