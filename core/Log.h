#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// The logging facade: filters by the configured `logLevel` and appends lines to ~/.corvane.log.
///
/// Lines wait in memory until `flush` or, once `startWriter` was called, until a background
/// writer takes them, so a caller never waits for the disk. A process that opens one link and
/// ends writes its lines once, at the end, after the browser has started; one that stays starts
/// the writer.
///
/// A line is the UTC time in whole seconds ("2025-03-01T14:05:09Z"), " - ", the level's name in
/// upper case, ": ", the message, then CR LF. An unknown `logLevel` makes the threshold debug
/// and writes the line "fallback to .debug log level" before every call's output.
class Log {
 public:
  enum class Level { trace, debug, info, notice, warning, error, critical };

  /// The process's single facade at `logFilePath()`, created on first use. It is never
  /// destroyed; what is queued is written out at normal exit.
  static Log& shared();

  /// Formats the line in the caller's thread (the timestamp is taken now) and queues it.
  void log(std::string_view message, Level level);

  /// The configuration's `logLevel` sets the threshold from now on (none: debug); any thread.
  void setLevelName(std::optional<std::string> logLevel);

  /// Blocks until every line queued so far is on disk; without a writer, writes them in the
  /// calling thread. Called before the process exits.
  void flush();

  /// Writes queued lines on a background thread from now on; idempotent.
  void startWriter();

  /// ~/.corvane.log, computed once per process.
  static const std::filesystem::path& logFilePath();

  /// A facade writing to `file` instead of the home directory's log; for tests. Creates the
  /// file (mode 0640) and its missing parent directories when the file is missing.
  explicit Log(std::filesystem::path file);
  /// Stops the writer and writes out what is queued.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// While one exists, the lines this thread logs below `below` are dropped, whatever the
/// threshold: for work that runs the routing road over and over without routing a link (the
/// settings window's "Try a link", at each key typed), whose steps are no news for the log.
/// Scopes nest; other threads log as before.
class QuietLog {
 public:
  explicit QuietLog(Log::Level below);
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  std::optional<Log::Level> previous_;
};

/// The level's name (raw value) in lower case, e.g. "warning"; the line shows it in upper case.
std::string_view levelName(Log::Level level);
/// The level of a lower-case name; none for any other text ("DEBUG", " debug", "verbose").
std::optional<Log::Level> levelFromName(std::string_view name);

}  // namespace corvane
