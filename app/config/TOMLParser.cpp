/*
 * Turns a configuration document into a Config in stages: the file's bytes, a UTF-8 check, the
 * toml++ tree, then the typed fields. Text given directly to parseText skips the first two stages.
 * TableDecoder tells an absent key, which gives no value, from a key of the wrong type, which
 * throws with its full path. Read failures, syntax errors and wrong types leave here as
 * ConfigError.
 */
#include "config/TOMLParser.h"

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Paths.h"

// The only translation unit that includes toml++, compiled in here rather than loaded from
// its shared library at every start.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace corvane {

namespace {

/// The TOML type names of the decoder's messages.
std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating-point number";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "none";
}

// Being noreturn, it can end the accessors below without a return statement after it. With
// shortcut = true in the first browser the message reads: Expected a string for the key
// "browsers[0].shortcut", but found a bool instead.
[[noreturn]] void throwTypeMismatch(std::string_view expected, const std::string& path,
                                    const toml::node& found) {
  throw ConfigError("Expected " + std::string(expected) + " for the key \"" + path +
                    "\", but found a " + std::string(typeName(found.type())) + " instead.");
}

std::string joinPath(const std::string& parent, std::string_view key) {
  // Root keys have an empty parent and get no leading dot: "" and "logLevel" give "logLevel",
  // while "browsers[0]" and "name" give "browsers[0].name".
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

/// Decodes the keys of one table by their exact names; keys it is not asked for are ignored.
class TableDecoder {
 public:
  // Only a reference to the table is kept, so the table must outlive the decoder. The path serves
  // error messages alone.
  TableDecoder(const toml::table& table, std::string path)
      : table_(table), path_(std::move(path)) {}

  std::string requiredString(std::string_view key) const {
    auto value = string(key);
    // Reached only for an absent key, as a wrong type has already thrown inside string(). An empty
    // string counts as present.
    if (!value) throw ConfigError("The required key \"" + joinPath(path_, key) + "\" is missing.");
    return *std::move(value);
  }

  std::optional<std::string> string(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    if (const auto* value = node->as_string()) return value->get();
    throwTypeMismatch("a string", joinPath(path_, key), *node);
  }

  std::optional<bool> boolean(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    // No conversion takes place: 1 or "true" is a type error, not a truth value.
    if (const auto* value = node->as_boolean()) return value->get();
    throwTypeMismatch("a bool", joinPath(path_, key), *node);
  }

  std::optional<std::int64_t> integer(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    // A floating-point value such as 5.0 is rejected too. Zero and negative numbers pass through,
    // as no range is checked here.
    if (const auto* value = node->as_integer()) return value->get();
    throwTypeMismatch("an integer", joinPath(path_, key), *node);
  }

  // An empty array gives an empty vector, which stays distinct from the missing value of an absent
  // key. One element of another type rejects the whole array: apps = ["a", 3] fails at "apps[1]".
  std::optional<std::vector<std::string>> strings(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    const auto path = joinPath(path_, key);
    const auto* array = node->as_array();
    if (array == nullptr) throwTypeMismatch("an array", path, *node);
    std::vector<std::string> result;
    result.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      const auto* value = element.as_string();
      if (value == nullptr) {
        throwTypeMismatch("a string", path + "[" + std::to_string(i) + "]", element);
      }
      result.push_back(value->get());
    }
    return result;
  }

  // Gives the raw node for values that need their own decoding, such as the array of browser
  // tables; null when the key is absent.
  const toml::node* node(std::string_view key) const { return table_.get(key); }

 private:
  const toml::table& table_;
  std::string path_;
};

// Only the name is mandatory. The other fields stay without a value when their key is absent,
// which lets the code that uses them pick the fallback.
Browser decodeBrowser(const toml::table& table, std::string path) {
  const TableDecoder decoder(table, std::move(path));
  Browser browser;
  browser.name = decoder.requiredString("name");
  browser.shortcut = decoder.string("shortcut");
  browser.domains = decoder.strings("domains");
  browser.apps = decoder.strings("apps");
  browser.isDefault = decoder.boolean("default");
  browser.hidden = decoder.boolean("hidden");
  browser.arguments = decoder.strings("arguments");
  return browser;
}

Config decodeConfig(const toml::table& root) {
  const TableDecoder decoder(root, "");
  Config config;

  const toml::node* browsers = decoder.node("browsers");
  // The key must exist, but an empty array is accepted and gives a Config without browsers.
  if (browsers == nullptr) throw ConfigError("The required key \"browsers\" is missing.");
  const auto* array = browsers->as_array();
  if (array == nullptr) throwTypeMismatch("an array of tables", "browsers", *browsers);
  config.browsers.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const auto* table = element.as_table();
    // This exact wording is the documented message for a non-table browser element.
    if (table == nullptr) {
      throw ConfigError("Expected a table, but found a " + std::string(typeName(element.type())) +
                        " instead.");
    }
    // The index becomes part of the path, so an error tells which entry is wrong. An exception
    // from one entry abandons the whole document.
    config.browsers.push_back(decodeBrowser(*table, "browsers[" + std::to_string(i) + "]"));
  }

  config.useOnlyRunningBrowsers = decoder.boolean("useOnlyRunningBrowsers");
  config.stripTrackingAttributes = decoder.boolean("stripTrackingAttributes");
  config.expandShortenURLs = decoder.boolean("expandShortenURLs");
  config.pinningSeconds = decoder.integer("pinningSeconds");
  config.logLevel = decoder.string("logLevel");
  return config;
}

/// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // comparisons below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // These bounds are narrowed for four lead bytes only. E0 80 80 fails because E0 raises the
    // lower bound to A0, while E1 80 80 passes.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;  // continuation byte as lead, C0/C1 overlongs, F5..FF
    }
    // Must come before the continuation bytes are read. A text ending in E2 82 has two bytes left
    // where three are needed, so it is rejected without reading past the end. The subtraction
    // cannot wrap, as i is below size here.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    // Only the first continuation byte has special bounds; the later ones take the full range 80
    // to BF. For a two-byte sequence this loop does not run.
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

Config TOMLParser::parseFile(const std::filesystem::path& file) {
  std::error_code error;
  std::optional<std::string> read = readWholeFile(file, &error);
  // The error code is filled by the read and supplies the system's reason in the message.
  if (!read) {
    throw ConfigError("Could not read \"" + file.string() + "\": " + std::strerror(error.value()));
  }
  std::string bytes = std::move(*read);
  // The emptied text still goes through the parser and then lacks the required "browsers" key, so
  // the caller gets that ConfigError and not one about encoding.
  if (!isValidUTF8(bytes)) bytes.clear();
  return parseText(bytes);
}

Config TOMLParser::parseText(std::string_view text) {
  // Declared outside the try block so that decoding happens after it: only toml++ syntax errors
  // are translated here, and a ConfigError from decodeConfig passes through unchanged.
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The position where the faulty part starts; toml++ counts lines and columns from 1.
    const auto& begin = error.source().begin;
    throw ConfigError(std::string(error.description()) + " (line " + std::to_string(begin.line) +
                      ", column " + std::to_string(begin.column) + ")");
  }
  return decodeConfig(root);
}

}  // namespace corvane
