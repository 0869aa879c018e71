#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "config/Config.h"

namespace corvane {

/// Thrown for every failure to read or decode a configuration document; `what()` is the
/// description that ends up in the log.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TOMLParser {
 public:
  /// Reads and decodes a document. Bytes that are not UTF-8 are decoded as an empty document.
  static Config parseFile(const std::filesystem::path& file);
  static Config parseText(std::string_view text);
};

}  // namespace corvane
