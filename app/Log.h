#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/Config.h"

namespace corvane {

/// The logging facade: filters by the configured `logLevel` and appends lines to ~/.corvane.log
/// on a background writer, so a caller never waits for the disk.
class Log {
 public:
  enum class Level { trace, debug, info, notice, warning, error, critical };

  static Log& shared();

  void log(std::string_view message, Level level);

  /// The configuration whose `logLevel` sets the threshold from now on.
  void setConfig(std::shared_ptr<const Config> config);

  /// Blocks until every line queued so far is on disk. Called before the process exits.
  void flush();

  static const std::filesystem::path& logFileURL();

  /// A facade writing to `file` instead of the home directory's log; for tests.
  explicit Log(std::filesystem::path file);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string_view levelName(Log::Level level);
std::optional<Log::Level> levelFromName(std::string_view name);

}  // namespace corvane
