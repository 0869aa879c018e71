/*
 * Lets a test look at just the lines it caused in the shared log: the constructor notes the file's
 * size, and each later read flushes the log and starts from that byte.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"

namespace corvane::testing {

/// Reads what the shared log wrote after the cursor was made: "LEVEL: message" per line, the
/// timestamp dropped.
class LogCursor {
 public:
  LogCursor() : start_(size()) {}

  std::vector<std::string> lines() const {
    Log::shared().flush();
    std::ifstream file(Log::logFileURL(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start_));
    std::stringstream content;
    content << file.rdbuf();
    std::vector<std::string> result;
    std::string text = content.str();
    std::size_t position = 0;
    while (position < text.size()) {
      std::size_t end = text.find("\r\n", position);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(position, end - position);
      // A timestamp such as 2026-01-01T00:00:00 takes 19 characters, so its Z is at index 19 and
      // the text after "Z - " starts at 23; a line of another shape is kept whole.
      if (auto separator = line.find("Z - "); separator != std::string::npos && separator == 19) {
        line = line.substr(separator + 4);
      }
      result.push_back(line);
      position = end + 2;
    }
    return result;
  }

  /// The messages of the lines at `level` ("DEBUG", "ERROR", ...).
  std::vector<std::string> messages(const std::string& level) const {
    std::vector<std::string> result;
    const std::string prefix = level + ": ";
    for (const auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0) result.push_back(line.substr(prefix.size()));
    }
    return result;
  }

 private:
  static std::uintmax_t size() {
    // Lines still queued must reach the file first, or they would count as written after the
    // cursor. A file that cannot be opened counts as size 0.
    Log::shared().flush();
    std::ifstream file(Log::logFileURL(), std::ios::binary | std::ios::ate);
    return file ? static_cast<std::uintmax_t>(file.tellg()) : 0;
  }

  std::uintmax_t start_;
};

}  // namespace corvane::testing
