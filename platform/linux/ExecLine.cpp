/*
 * Turns the Exec value of a desktop entry into argument vectors, and writes arguments back in the
 * same syntax. Parsing splits the text into words, each a run of literal pieces and field code
 * pieces, and remembers by index which word holds the target code and where extra arguments
 * belong. Expansion walks those words once per process and fills the codes from the context, so a
 * substituted value is never split or unquoted again. Quoting mirrors the parser: both read the
 * same character tables, so a change to one table affects both directions.
 */
#include "platform/linux/ExecLine.h"

#include <algorithm>

namespace corvane::xdg {

namespace {

// The space is missing because it separates words; quote() therefore tests for it on its own. The
// percent sign is missing too, since it is doubled rather than quoted.
constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
constexpr std::string_view kTargetCodes = "fFuU";
constexpr std::string_view kCodes = "fFuUick";
constexpr std::string_view kDeprecatedCodes = "dDnNvm";

bool isMultiTarget(char code) {
  return code == 'F' || code == 'U';
}
bool isPathCode(char code) {
  return code == 'f' || code == 'F';
}

}  // namespace

std::variant<ExecLine, ExecError> ExecLine::parse(std::string_view exec) {
  ExecLine line;
  Word word;
  bool inWord = false;      // a word has started, even an empty quoted one
  bool hasContent = false;  // not only deprecated codes
  bool inQuotes = false;
  int targetCodes = 0;

  // Neighbouring literal characters share one piece, so `a%%b` becomes the single piece `a%b`.
  // isLiteral() and the check of the program word rely on this.
  auto appendText = [&word](char c) {
    if (word.pieces.empty() || word.pieces.back().code != 0) word.pieces.push_back({});
    word.pieces.back().text += c;
  };
  // A word of deprecated codes alone, such as `%d`, disappears here, while `""` is kept as a word
  // without pieces. Repeated spaces add nothing, as no word has started between them.
  auto finishWord = [&] {
    if (inWord && hasContent) line.words_.push_back(std::move(word));
    word = {};
    inWord = false;
    hasContent = false;
  };

  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // Tested before the quote state, so `%%` means a percent sign inside quotes as well as
    // outside.
    if (c == '%') {
      if (i + 1 == exec.size()) return ExecError{"a lone % ends the command line"};
      const char code = exec[++i];
      inWord = true;
      if (code == '%') {
        appendText('%');
        hasContent = true;
      } else if (kCodes.find(code) != std::string_view::npos) {
        // The Desktop Entry standard leaves a field code inside quotes undefined, and
        // the entries that do it wrap a shell (`sh -c "echo %u"`), which would read a link
        // as code: such an entry is refused, as shell syntax outside quotes is.
        if (inQuotes) {
          return ExecError{std::string("the field code %") + code +
                           " is inside quotes, where a shell could run what it stands for"};
        }
        if (kTargetCodes.find(code) != std::string_view::npos) {
          ++targetCodes;
          // The current word is not stored yet, so the size is the index it will get. A field code
          // counts as content, so finishWord() is sure to store it there.
          line.targetWord_ = line.words_.size();
        }
        word.pieces.push_back({code, {}});
        hasContent = true;
      } else if (kDeprecatedCodes.find(code) == std::string_view::npos) {
        return ExecError{std::string("unknown field code %") + code};
      }
      continue;
    }
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\') {
        if (i + 1 == exec.size() || kEscapedInQuotes.find(exec[i + 1]) == std::string_view::npos) {
          return ExecError{"a backslash in quotes must escape \", `, $ or \\"};
        }
        appendText(exec[++i]);
      } else {
        appendText(c);
      }
      continue;
    }
    if (c == ' ') {
      finishWord();
    } else if (c == '"') {
      // A quote may open in the middle of a word: `a"b c"d` is the one word `ab cd`.
      inQuotes = true;
      inWord = true;
      hasContent = true;
    } else if (kReserved.find(c) != std::string_view::npos) {
      return ExecError{std::string("the reserved character '") + c + "' must be quoted"};
    } else {
      appendText(c);
      inWord = true;
      hasContent = true;
    }
  }
  if (inQuotes) return ExecError{"a quoted argument is not closed"};
  finishWord();

  if (line.words_.empty()) return ExecError{"the command line is empty"};
  if (targetCodes > 1) return ExecError{"more than one of %f, %F, %u, %U"};
  const Word& first = line.words_.front();
  // An empty quoted word has no pieces and fails here as well. Past this check word 0 is pure
  // text, so a target code sits at index 1 or later.
  if (first.pieces.size() != 1 || first.pieces[0].code != 0 || first.pieces[0].text.empty()) {
    return ExecError{"the program is not a plain word"};
  }
  line.program_ = first.pieces[0].text;
  // Flatpak's file forwarding (`flatpak run --file-forwarding APP @@u %U @@`): flatpak reads
  // the words between the markers as files to export, so the configured arguments go before
  // the opening marker, where the application gets them as its own. The markers stay as written.
  line.argumentsWord_ = line.targetWord_;
  // In the line above the words are numbered 0 to 6 and `%U` is word 5, so the arguments go before
  // word 4. The lower bound of 2 keeps the program word from being taken for a marker.
  if (const auto target = line.targetWord_;
      target && *target >= 2 && *target + 1 < line.words_.size() &&
      line.words_[*target].standaloneCode() &&
      (line.words_[*target - 1].isLiteral("@@u") || line.words_[*target - 1].isLiteral("@@")) &&
      line.words_[*target + 1].isLiteral("@@")) {
    line.argumentsWord_ = *target - 1;
  }
  return line;
}

std::vector<std::string> ExecLine::literalArguments() const {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < words_.size(); ++i) {
    const Word& word = words_[i];
    // Also true for a word without pieces, so `""` is returned as an empty argument.
    if (std::all_of(word.pieces.begin(), word.pieces.end(),
                    [](const Piece& piece) { return piece.code == 0; })) {
      std::string text;
      for (const Piece& piece : word.pieces) text += piece.text;
      out.push_back(std::move(text));
    }
  }
  return out;
}

std::vector<std::vector<std::string>> ExecLine::expand(const ExecContext& context) const {
  // Only a word that is nothing but `%F` or `%U` can grow into several arguments. Inside a longer
  // word, as in `--open=%U`, the code takes one target per process.
  const bool multi = targetWord_ && words_[*targetWord_].standaloneCode() &&
                     isMultiTarget(words_[*targetWord_].pieces[0].code);
  // Without a target code the targets go last, all in one process.
  const std::size_t runs =
      !targetWord_ || multi ? 1 : std::max<std::size_t>(1, context.targets.size());

  // With `%u`, three targets give three vectors; no targets still give one, which starts the
  // program with nothing to open.
  std::vector<std::vector<std::string>> launches;
  for (std::size_t run = 0; run < runs; ++run) {
    const ExecTarget* target = run < context.targets.size() ? &context.targets[run] : nullptr;
    std::vector<std::string> argv;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      const Word& word = words_[w];
      if (argumentsWord_ && w == *argumentsWord_) {
        argv.insert(argv.end(), context.arguments.begin(), context.arguments.end());
      }
      if (targetWord_ && w == *targetWord_) {
        if (multi) {
          const bool path = isPathCode(word.pieces[0].code);
          for (const ExecTarget& each : context.targets)
            argv.push_back(path ? each.path : each.uri);
          continue;
        }
        // The whole word goes, so `--url=%u` leaves no bare `--url=` behind.
        if (target == nullptr) continue;  // nothing to open: the word goes away
      }
      // Alone, `%i` becomes two arguments or none; within a longer word just the icon value is
      // inserted.
      if (word.standaloneCode() && word.pieces[0].code == 'i') {
        if (context.icon && !context.icon->empty()) {
          argv.push_back("--icon");
          argv.push_back(*context.icon);
        }
        continue;
      }
      // One word gives one argument, even when a name or path filled in contains spaces, or when
      // the result is empty.
      std::string text;
      for (const Piece& piece : word.pieces) {
        switch (piece.code) {
          case 0:
            text += piece.text;
            break;
          case 'f':
          case 'F':
            text += target != nullptr ? target->path : "";
            break;
          case 'u':
          case 'U':
            text += target != nullptr ? target->uri : "";
            break;
          case 'i':
            text += context.icon.value_or("");
            break;
          case 'c':
            text += context.name;
            break;
          case 'k':
            text += context.entryFile;
            break;
          default:
            break;
        }
      }
      argv.push_back(std::move(text));
    }
    if (!targetWord_) {
      argv.insert(argv.end(), context.arguments.begin(), context.arguments.end());
      // No code asks for paths here, so the targets are passed as URIs.
      for (const ExecTarget& each : context.targets) argv.push_back(each.uri);
    }
    launches.push_back(std::move(argv));
  }
  return launches;
}

// An empty argument becomes `""`, since parse() would otherwise see no word at all. `My App 100%`
// becomes `"My App 100%%"`.
std::string ExecLine::quote(std::string_view argument) {
  const bool plain = !argument.empty() &&
                     argument.find_first_of(kReserved) == std::string_view::npos &&
                     argument.find(' ') == std::string_view::npos;
  std::string out;
  if (!plain) out += '"';
  for (const char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    // Outside quotes parse() refuses a backslash, so escapes are written only within them. A plain
    // argument needs none, because these four characters are all reserved and force quoting.
    if (!plain && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (!plain) out += '"';
  return out;
}

// For an Exec value this comes after quote(), as a second layer: `a\b` is first quoted as
// `"a\\b"`, then written with four backslashes.
std::string escapeStringValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      // Leading spaces would be trimmed by a reader.
      case ' ':
        // Escaping the first space is enough, as the value then no longer begins with a blank: two
        // spaces become `\s` and a plain space.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace corvane::xdg
