#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::xdg {

struct ExecError {
  std::string message;
};

/// One link or file handed to an application, in the two forms field codes ask for: %u/%U
/// take `uri`, %f/%F take `path` (a non-file link is passed as it is there too).
struct ExecTarget {
  std::string uri;
  std::string path;
};

/// What a launch fills the field codes with.
struct ExecContext {
  std::vector<ExecTarget> targets;
  /// Extra arguments, placed right before the targets (before Flatpak's `@@u`/`@@` marker when
  /// the targets are forwarded files: `@@u %U @@`).
  std::vector<std::string> arguments;
  std::optional<std::string> icon;  // %i
  std::string name;                 // %c
  std::string entryFile;            // %k
};

/// A parsed Exec value (after the string escapes of the desktop file are undone): words made
/// of literal text and field codes. Nothing here ever goes through a shell.
class ExecLine {
 public:
  static std::variant<ExecLine, ExecError> parse(std::string_view exec);

  /// The argument vectors to start, one per process: a command line with a single-target code
  /// (%u, %f or a code inside a longer word) starts one process per target.
  std::vector<std::vector<std::string>> expand(const ExecContext& context) const;

  /// The program word, as written (a name to search in PATH, or a path).
  const std::string& program() const { return program_; }
  /// The literal words after the program, field codes left out; for matching wrappers.
  std::vector<std::string> literalArguments() const;

  /// Writes `argument` so that parse() reads it back as one unchanged word.
  static std::string quote(std::string_view argument);

 private:
  struct Piece {
    char code = 0;  // 0 for literal text, else the field code letter
    std::string text;
  };
  struct Word {
    std::vector<Piece> pieces;
    bool standaloneCode() const { return pieces.size() == 1 && pieces[0].code != 0; }
    bool isLiteral(std::string_view text) const {
      return pieces.size() == 1 && pieces[0].code == 0 && pieces[0].text == text;
    }
  };

  std::vector<Word> words_;
  std::string program_;
  std::optional<std::size_t> targetWord_;
  /// Where the extra arguments go: the target word, or Flatpak's marker before it.
  std::optional<std::size_t> argumentsWord_;
};

/// Escapes a value for writing into a desktop file (the inverse of the string escapes).
std::string escapeStringValue(std::string_view value);

}  // namespace corvane::xdg
