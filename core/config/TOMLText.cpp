/*
 * Writes text as TOML source: values as quoted, escaped strings, keys bare where possible and
 * otherwise through the same quoting.
 */
#include "config/TOMLText.h"

#include <cstdio>

namespace corvane {

std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would otherwise compare below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string tomlKey(std::string_view key) {
  // An empty key also yields npos, yet TOML needs it quoted as "".
  const bool bare = !key.empty() && key.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789_-") == std::string_view::npos;
  return bare ? std::string(key) : tomlString(key);
}

}  // namespace corvane
