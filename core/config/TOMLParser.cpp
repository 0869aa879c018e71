#include "config/TOMLParser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "Paths.h"

#include "config/TOMLDocument.h"

namespace corvane {

namespace {

SourcePosition positionOf(const toml::source_region& source) {
  return {static_cast<int>(source.begin.line), static_cast<int>(source.begin.column)};
}

[[noreturn]] void throwTypeMismatch(std::string_view expected, const std::string& path,
                                    const toml::node& found) {
  throw ConfigError("Expected " + std::string(expected) + " for the key \"" + path +
                        "\", but found a " + std::string(tomlTypeName(found.type())) + " instead.",
                    positionOf(found.source()));
}

std::string joinPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

/// Decodes the keys of one table by their exact names; keys it is not asked for are ignored.
class TableDecoder {
 public:
  TableDecoder(const toml::table& table, std::string path)
      : table_(table), path_(std::move(path)) {}

  std::string requiredString(std::string_view key) const {
    auto value = string(key);
    if (!value) {
      // The table's own position: its [[browsers]] header, or the inline table's brace.
      throw ConfigError("The required key \"" + joinPath(path_, key) + "\" is missing.",
                        positionOf(table_.source()));
    }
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
    if (const auto* value = node->as_boolean()) return value->get();
    throwTypeMismatch("a bool", joinPath(path_, key), *node);
  }

  std::optional<std::int64_t> integer(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    if (const auto* value = node->as_integer()) return value->get();
    throwTypeMismatch("an integer", joinPath(path_, key), *node);
  }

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

  const toml::node* node(std::string_view key) const { return table_.get(key); }

 private:
  const toml::table& table_;
  std::string path_;
};

Browser decodeBrowser(const toml::table& table, std::string path) {
  const TableDecoder decoder(table, std::move(path));
  Browser browser;
  browser.name = decoder.requiredString("name");
  browser.shortcut = decoder.string("shortcut");
  browser.domains = decoder.strings("domains");
  browser.urls = decoder.strings("urls");
  browser.apps = decoder.strings("apps");
  browser.workspaces = decoder.strings("workspaces");
  browser.isDefault = decoder.boolean("default");
  browser.hidden = decoder.boolean("hidden");
  browser.arguments = decoder.strings("arguments");
  browser.profile = decoder.string("profile");
  browser.privateWindow = decoder.boolean("private");
  return browser;
}

ConfiguredRule decodeRule(const toml::table& table, std::size_t index) {
  const TableDecoder decoder(table, "rules[" + std::to_string(index) + "]");
  ConfiguredRule rule;
  rule.index = index;
  rule.from = decoder.strings("from");
  rule.urls = decoder.strings("urls");
  rule.domains = decoder.strings("domains");
  rule.workspaces = decoder.strings("workspaces");
  rule.browser = decoder.string("browser");
  rule.profile = decoder.string("profile");
  rule.ask = decoder.boolean("ask");
  rule.privateWindow = decoder.boolean("private");
  rule.arguments = decoder.strings("arguments");
  return rule;
}

ConfiguredRewrite decodeRewrite(const toml::table& table, std::size_t index) {
  const TableDecoder decoder(table, "rewrites[" + std::to_string(index) + "]");
  ConfiguredRewrite rewrite;
  rewrite.index = index;
  // A missing key leaves this rewrite out at run time (its pattern or result is then empty),
  // not the whole configuration; `check-config` names it.
  rewrite.match = decoder.string("match").value_or("");
  rewrite.replace = decoder.string("replace").value_or("");
  return rewrite;
}

/// Each table of the array at `key`, decoded with its index.
template <typename Decode>
auto decodeTables(const toml::node& node, std::string_view key, Decode decode) {
  const auto* array = node.as_array();
  if (array == nullptr) throwTypeMismatch("an array of tables", std::string(key), node);
  std::vector<decltype(decode(std::declval<const toml::table&>(), std::size_t{}))> decoded;
  decoded.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const auto* table = element.as_table();
    // This exact wording is the documented message for a non-table element.
    if (table == nullptr) {
      throw ConfigError("Expected a table, but found a " +
                            std::string(tomlTypeName(element.type())) + " instead.",
                        positionOf(element.source()));
    }
    decoded.push_back(decode(*table, i));
  }
  return decoded;
}

Config decodeConfig(const toml::table& root, BrowsersKey browsersKey = BrowsersKey::required) {
  const TableDecoder decoder(root, "");
  Config config;

  const toml::node* browsers = decoder.node("browsers");
  if (browsers == nullptr && browsersKey == BrowsersKey::required) {
    throw ConfigError("The required key \"browsers\" is missing.");
  }
  if (browsers != nullptr) {
    config.browsers =
        decodeTables(*browsers, "browsers", [](const toml::table& table, std::size_t i) {
          return decodeBrowser(table, "browsers[" + std::to_string(i) + "]");
        });
  }
  if (const toml::node* rules = decoder.node("rules")) {
    config.rules = decodeTables(*rules, "rules", decodeRule);
  }
  if (const toml::node* rewrites = decoder.node("rewrites")) {
    config.rewrites = decodeTables(*rewrites, "rewrites", decodeRewrite);
  }

  config.useOnlyRunningBrowsers = decoder.boolean("useOnlyRunningBrowsers");
  config.useLastBrowser = decoder.boolean("useLastBrowser");
  config.stripTrackingAttributes = decoder.boolean("stripTrackingAttributes");
  config.expandShortenURLs = decoder.boolean("expandShortenURLs");
  config.unwrapRedirects = decoder.boolean("unwrapRedirects");
  config.stripListedTrackingParameters = decoder.boolean("stripListedTrackingParameters");
  config.pinningSeconds = decoder.integer("pinningSeconds");
  config.logLevel = decoder.string("logLevel");
  config.historyDays = decoder.integer("historyDays");
  config.locked = decoder.strings("locked");
  return config;
}

/// The length of the UTF-8 sequence at `i` (RFC 3629, strict), or 0 when it is not one.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t size, std::size_t i) {
  const unsigned char lead = bytes[i];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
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
    return 0;  // continuation byte as lead, C0/C1 overlongs, F5..FF
  }
  if (size - i < length) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return 0;
  }
  return length;
}

toml::table parseDocument(std::string_view text, const std::filesystem::path& file) {
  if (const auto stray = firstNonASCIIOutsideStrings(text)) {
    throw ConfigError(stray->description(), stray->position, file);
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    throw ConfigError(std::string(error.description()), positionOf(error.source()), file);
  }
}

std::string positionText(const SourcePosition& position, const std::filesystem::path& file) {
  if (!file.empty()) {
    if (!position.known()) return file.string() + ": ";
    return file.string() + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column) + ": ";
  }
  return {};
}

std::string errorText(const std::string& description, const SourcePosition& position,
                      const std::filesystem::path& file) {
  if (!file.empty()) return positionText(position, file) + description;
  if (!position.known()) return description;
  return description + " (line " + std::to_string(position.line) + ", column " +
         std::to_string(position.column) + ")";
}

}  // namespace

ConfigError::ConfigError(std::string description, SourcePosition position,
                         std::filesystem::path file)
    : std::runtime_error(errorText(description, position, file)),
      description_(std::move(description)),
      position_(position),
      file_(std::move(file)) {}

std::string InvalidUTF8::description() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex = "0x";
  hex += kDigits[byte >> 4];
  hex += kDigits[byte & 0xF];
  return "The file is not valid UTF-8: the byte " + hex +
         " is not part of a UTF-8 character (save the file as UTF-8).";
}

std::optional<InvalidUTF8> firstInvalidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  int line = 1;
  int column = 1;
  for (std::size_t i = 0; i < size;) {
    const std::size_t length = sequenceLength(bytes, size, i);
    if (length == 0) return InvalidUTF8{bytes[i], {line, column}};
    if (bytes[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
  return std::nullopt;
}

std::string StrayCharacter::description() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string what;
  const std::size_t length = bytes.empty() ? 0 : sequenceLength(b, bytes.size(), 0);
  if (length == 0 || length != bytes.size()) {
    // Not UTF-8 (text that did not come through the file's check): the byte is all there is.
    what = "The byte 0x";
    what += kDigits[b[0] >> 4];
    what += kDigits[b[0] & 0xF];
  } else {
    char32_t code = length == 2 ? b[0] & 0x1F : length == 3 ? b[0] & 0x0F : b[0] & 0x07;
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (b[i] & 0x3F);
    std::string hex;  // at least four digits, as U+ notation writes them
    int top = 12;
    while ((code >> (top + 4)) != 0) top += 4;
    for (int shift = top; shift >= 0; shift -= 4) {
      hex += kDigits[(code >> shift) & 0xF];
    }
    what = "The character '" + bytes + "' (U+" + hex + ")";
  }
  if (escaped) {
    return what +
           " follows a backslash in a string (or the line ends it continues over), which "
           "cannot be read there: write it as an escape such as \\u00E9.";
  }
  return what +
         " stands outside a quoted string or a comment, where TOML allows only ASCII: a key or "
         "a value with such a character must be in quotes.";
}

std::optional<StrayCharacter> firstNonASCIIOutsideStrings(std::string_view text) {
  // Most files are ASCII from end to end; finding that out takes a tenth of the scan below,
  // which a file of a few hundred entries otherwise pays at every start.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  enum class State { plain, comment, basic, literal, multiLineBasic, multiLineLiteral };
  State state = State::plain;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  // A closing delimiter may have one or two quotes of the string's own just before it.
  const auto closingRun = [&text](std::size_t i, char quote) -> std::size_t {
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
    return run >= 3 ? run : 0;
  };
  // A quote begins a string only where a value or a key can begin: at the start of a line,
  // after a space, '=', '[', '{', ',' or, in a key, the '.' of a dotted key. Elsewhere the
  // document is already malformed.
  const auto opensString = [](unsigned char last, bool inKey) {
    return std::string_view("\n \t=[{,").find(static_cast<char>(last)) != std::string_view::npos ||
           (last == '.' && inKey);
  };
  int line = 1;
  int column = 1;
  // In a multi-line string toml++ classifies the characters after a backslash with the same
  // functions (a line-ending backslash skips the spaces and line ends after it), up to the first
  // that is none of those; no escape begins with one beyond ASCII. None when that one is ASCII.
  const auto escapedStray = [&](std::size_t backslash) -> std::optional<StrayCharacter> {
    int atLine = line;
    int atColumn = column + 1;
    std::size_t at = backslash + 1;
    const std::string_view skipped = " \t\n\v\f\r";
    while (at < size && skipped.find(text[at]) != std::string_view::npos) {
      if (text[at] == '\n') {
        ++atLine;
        atColumn = 1;
      } else {
        ++atColumn;
      }
      ++at;
    }
    if (at == size || bytes[at] < 0x80) return std::nullopt;
    const std::size_t sequence = std::max<std::size_t>(1, sequenceLength(bytes, size, at));
    return StrayCharacter{std::string(text.substr(at, sequence)), {atLine, atColumn}, true};
  };
  unsigned char previous = '\n';  // the last byte read outside strings and comments
  // Whether a key is being read: from a line's start or an inline table's '{' or ',' to '='.
  bool inKey = true;
  std::string open;  // the '[' of arrays and the '{' of inline tables around the value
  // Inside a bare value (a number, a date, true, or something malformed). toml++ reads a value
  // it cannot type up to the next of these characters, and classifies every one on the way.
  bool inBareValue = false;
  const auto endsBareValue = [](unsigned char byte) {
    return std::string_view(" \t\n\v\f\r]},#").find(static_cast<char>(byte)) !=
           std::string_view::npos;
  };
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    std::size_t length = 1;
    const State before = state;
    switch (state) {
      case State::plain:
        if (c >= 0x80) {
          const std::size_t sequence = std::max<std::size_t>(1, sequenceLength(bytes, size, i));
          return StrayCharacter{std::string(text.substr(i, sequence)), {line, column}};
        }
        if (inBareValue && !endsBareValue(c)) break;
        inBareValue = false;
        if (c == '#') {
          state = State::comment;
        } else if ((c == '"' || c == '\'') && !opensString(previous, inKey)) {
          // Not the start of a string: the document is malformed here, and toml++ may read on
          // past the quote, classifying what it meets, so what follows counts as unquoted.
        } else if (text.substr(i, 3) == R"(""")") {
          state = State::multiLineBasic;
          length = 3;
        } else if (c == '"') {
          state = State::basic;
        } else if (text.substr(i, 3) == "'''") {
          state = State::multiLineLiteral;
          length = 3;
        } else if (c == '\'') {
          state = State::literal;
        } else if (c == '=') {
          inKey = false;
        } else if (c == '[' && !inKey) {
          open += '[';
        } else if (c == '{') {
          open += '{';
          inKey = true;
        } else if ((c == ']' || c == '}') && !open.empty()) {
          open.pop_back();
        } else if (c == ',') {
          inKey = !open.empty() && open.back() == '{';
        } else if (c == '\n') {
          inKey = open.empty();
        } else if (!inKey && !endsBareValue(c)) {
          inBareValue = true;
        }
        break;
      case State::comment:
        if (c == '\n') state = State::plain;
        break;
      case State::basic:
        // A line end inside is an error of the parser's; what follows is read as plain.
        if (c == '\\' && i + 1 < size && text[i + 1] != '\n') {
          length = 2;
        } else if (c == '"' || c == '\n') {
          state = State::plain;
        }
        break;
      case State::literal:
        if (c == '\'' || c == '\n') state = State::plain;
        break;
      case State::multiLineBasic:
        if (c == '\\' && i + 1 < size) {
          if (auto stray = escapedStray(i)) return stray;
          length = 2;
        } else if (const std::size_t run = closingRun(i, '"')) {
          length = run;
          state = State::plain;
        }
        break;
      case State::multiLineLiteral:
        if (const std::size_t run = closingRun(i, '\'')) {
          length = run;
          state = State::plain;
        }
        break;
    }
    const std::size_t end = std::min(size, i + length);
    if (before == State::plain || state == State::plain) previous = bytes[end - 1];
    for (; i < end; ++i) {
      if (bytes[i] == '\n') {
        ++line;
        column = 1;
      } else if ((bytes[i] & 0xC0) != 0x80) {
        ++column;
      }
    }
  }
  return std::nullopt;
}

Config TOMLParser::parseFile(const std::filesystem::path& file, BrowsersKey browsers) {
  std::error_code error;
  std::optional<std::string> read = readWholeFile(file, &error);
  if (!read) {
    throw ConfigError("Could not read \"" + file.string() + "\": " + error.message());
  }
  return parseFileText(*read, file, browsers);
}

Config TOMLParser::parseFileText(std::string_view text, const std::filesystem::path& file,
                                 BrowsersKey browsers) {
  if (const auto invalid = firstInvalidUTF8(text)) {
    throw ConfigError(invalid->description(), invalid->position, file);
  }
  try {
    return decodeConfig(parseDocument(text, file), browsers);
  } catch (const ConfigError& decoding) {
    if (!decoding.file().empty()) throw;
    throw ConfigError(decoding.description(), decoding.position(), file);
  }
}

Config TOMLParser::parseText(std::string_view text) {
  return decodeConfig(parseDocument(text, {}));
}

std::variant<Config, ConfigError> decodeConfigText(std::string_view text, BrowsersKey browsers) {
  try {
    return decodeConfig(parseDocument(text, {}), browsers);
  } catch (const ConfigError& error) {
    return error;
  }
}

}  // namespace corvane
