#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// `text` as a TOML basic string: quotes and backslashes escaped, control characters as \uXXXX,
/// everything else (UTF-8 beyond ASCII included) as it is.
std::string tomlString(std::string_view text);

/// `key` as a TOML key: bare when the language allows it, else quoted.
std::string tomlKey(std::string_view key);

}  // namespace corvane
