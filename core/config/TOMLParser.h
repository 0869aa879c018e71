#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "config/Config.h"

namespace corvane {

/// Where in a document a problem lies; line and column are 1-based, 0 when unknown.
struct SourcePosition {
  int line = 0;
  int column = 0;

  bool known() const { return line > 0; }
};

/// Thrown for every failure to read or decode a configuration document; `what()` is the
/// description that ends up in the log, "FILE:LINE:COLUMN: description" as compilers print
/// it when the file and the position are known.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(std::string description, SourcePosition position = {},
                       std::filesystem::path file = {});

  /// The problem alone, without the file or the position.
  const std::string& description() const { return description_; }
  const SourcePosition& position() const { return position_; }
  /// Empty for a document given as text.
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string description_;
  SourcePosition position_;
  std::filesystem::path file_;
};

/// The first byte of a document that is not UTF-8 (strict: no overlong forms, no surrogates,
/// nothing above U+10FFFF): the lead byte of the broken sequence, and its position, the column
/// counted in characters as the TOML parser counts it.
struct InvalidUTF8 {
  unsigned char byte = 0;
  SourcePosition position;

  /// "The file is not valid UTF-8 text: the byte 0xE9 ..."
  std::string description() const;
};

/// None when all of `bytes` is UTF-8.
std::optional<InvalidUTF8> firstInvalidUTF8(std::string_view bytes);

/// A character beyond ASCII outside every quoted string and comment of a TOML document, where
/// the language allows none (a key or a value typed with a letter such as "é"): its bytes and
/// position, the column counted in characters.
struct StrayCharacter {
  std::string bytes;
  SourcePosition position;
  /// Right after a backslash in a quoted string, where only an escape may stand.
  bool escaped = false;

  /// "The character 'é' (U+00E9) ..."
  std::string description() const;
};

/// The first such character, found before the document reaches toml++: toml++ 3.3 classifies
/// these characters with functions that run into undefined behaviour for most of them (a crash
/// under the sanitizers) instead of refusing the document. None when there is none.
std::optional<StrayCharacter> firstNonASCIIOutsideStrings(std::string_view text);

/// Whether a document must have `browsers`: the user's file, unless the organisation's gives
/// entries too.
enum class BrowsersKey { required, optional };

class TOMLParser {
 public:
  /// Reads and decodes a document; bytes that are not UTF-8 are refused with the position of
  /// the first bad one.
  static Config parseFile(const std::filesystem::path& file,
                          BrowsersKey browsers = BrowsersKey::required);
  static Config parseText(std::string_view text);
  /// Decodes the text of `file`, read already, as `parseFile` decodes what it reads.
  static Config parseFileText(std::string_view text, const std::filesystem::path& file,
                              BrowsersKey browsers);
};

/// `text` decoded, or why it cannot be: for the writer's checks, which hold no file name.
std::variant<Config, ConfigError> decodeConfigText(std::string_view text, BrowsersKey browsers);

}  // namespace corvane
