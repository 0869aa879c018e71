#include "config/ConfigTextEditor.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/TOMLParser.h"
#include "config/TOMLText.h"

#include "config/TOMLDocument.h"

namespace corvane {

namespace {

using Reason = ConfigEditError::Reason;

ConfigEditError failure(Reason reason, std::string description, SourcePosition position = {}) {
  return {reason, std::move(description), position, {}};
}

SourcePosition positionOf(const toml::source_position& position) {
  return {static_cast<int>(position.line), static_cast<int>(position.column)};
}

std::string backticked(std::string_view text) {
  return "`" + std::string(text) + "`";
}

/// toml++'s tree of `text`, after the checks TOMLParser makes first: toml++ 3.3 must not see a
/// character beyond ASCII outside a string.
std::variant<toml::table, ConfigError> parseTree(std::string_view text) {
  if (const auto invalid = firstInvalidUTF8(text)) {
    return ConfigError(invalid->description(), invalid->position);
  }
  if (const auto stray = firstNonASCIIOutsideStrings(text)) {
    return ConfigError(stray->description(), stray->position);
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return ConfigError(std::string(error.description()), positionOf(error.source().begin));
  }
}

/// One replacement in a text: `length` bytes at `at` become `text`.
struct Splice {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string text;
};

/// `text` with the splices made; they must not overlap.
std::string spliced(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.at > b.at; });
  std::string result(text);
  for (const auto& splice : splices) result.replace(splice.at, splice.length, splice.text);
  return result;
}

bool isArrayOfTables(const toml::array& array) {
  return !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& node) {
    return node.is_table() && !node.as_table()->is_inline();
  });
}

/// One line of the text, with what it holds as far as the editor cares.
struct Line {
  enum class Kind {
    blank,
    comment,
    /// `[table]` or `[[array]]`
    header,
    /// The first line of a key and its value.
    statement,
    /// A later line of a value over several lines (an array, a multi-line string).
    continuation,
  };

  std::size_t begin = 0;
  /// After its line break.
  std::size_t end = 0;
  Kind kind = Kind::blank;
};

using Kind = Line::Kind;

/// A table header with the comments right above it, which name or explain the table and so
/// go wherever it goes, and what follows it up to the next such block.
struct Block {
  std::size_t begin = 0;
  std::size_t header = 0;
  /// After the table's last key, and the comments right below that: what the table takes
  /// along when it moves. Blank lines and detached comments after it keep their place.
  std::size_t contentEnd = 0;
  std::size_t end = 0;
  /// Which table of `browsers`, `rules` or `rewrites` the header opens; none for another table.
  std::optional<TablePlace> place;
};

/// The lines of one table where its own keys stand.
struct Section {
  const toml::table* table = nullptr;
  std::size_t from = 0;
  std::size_t to = 0;
  /// The header line; none for the root table.
  std::optional<std::size_t> header;
};

/// How the elements of an array over several lines are laid out when there is one per line.
struct OnePerLine {
  std::string elementIndent;
  std::string closingIndent;
  bool trailingComma = true;
};

/// A document as the editor sees it: the text, toml++'s tree of it with the source positions,
/// and its lines and table blocks.
class Document {
 public:
  Document(std::string text, toml::table root, std::string newline)
      : text_(std::move(text)), root_(std::move(root)), newline_(std::move(newline)) {
    splitLines();
    markValues(root_);
    classifyLines();
    findBlocks();
  }

  const std::string& text() const { return text_; }
  const toml::table& root() const { return root_; }
  const std::string& newline() const { return newline_; }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<Block>& blocks() const { return blocks_; }

  /// The byte offset of a toml++ position (its column counts characters).
  std::size_t offset(const toml::source_position& position) const {
    if (position.line == 0 || position.line > lines_.size()) return text_.size();
    const Line& line = lines_[position.line - 1];
    std::size_t at = line.begin;
    for (std::size_t column = 1; column < position.column && at < line.end; ++column) {
      ++at;
      while (at < line.end && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }

  /// The line that holds the byte at `offset`.
  std::size_t lineOf(std::size_t offset) const {
    const auto after =
        std::upper_bound(lines_.begin(), lines_.end(), offset,
                         [](std::size_t at, const Line& line) { return at < line.begin; });
    return static_cast<std::size_t>(after - lines_.begin()) - 1;
  }

  std::string indentOf(std::size_t line) const {
    const std::size_t begin = lines_[line].begin;
    const std::size_t end = text_.find_first_not_of(" \t", begin);
    return text_.substr(begin, std::min(end, lines_[line].end) - begin);
  }

  /// Whether only spaces stand before `offset` on its line.
  bool startsLine(std::size_t offset) const {
    const std::size_t begin = lines_[lineOf(offset)].begin;
    return text_.find_first_not_of(" \t", begin) == offset;
  }

  /// After the spaces, line breaks and comments from `at` on, up to `end`.
  std::size_t skipTrivia(std::size_t at, std::size_t end) const {
    while (at < end) {
      const char c = text_[at];
      if (c == '#') {
        at = std::min(end, text_.find('\n', at));
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at;
      } else {
        break;
      }
    }
    return at;
  }

  /// The last line in [from, to) that is neither blank nor only a comment.
  std::optional<std::size_t> lastContentLine(std::size_t from, std::size_t to) const {
    for (std::size_t line = to; line > from; --line) {
      const Kind kind = lines_[line - 1].kind;
      if (kind != Kind::blank && kind != Kind::comment) return line - 1;
    }
    return std::nullopt;
  }

  /// Where the root table's keys end: at the first block.
  std::size_t rootEnd() const { return blocks_.empty() ? lines_.size() : blocks_.front().begin; }

  const Block* blockOf(const TablePlace& place) const {
    for (const auto& block : blocks_) {
      if (block.place == place) return &block;
    }
    return nullptr;
  }

  bool isHeader(const toml::source_position& position) const {
    return position.line >= 1 && position.line <= lines_.size() &&
           lines_[position.line - 1].kind == Kind::header;
  }

  /// The layout of an array over several lines with one element on each, its closing bracket
  /// on a line of its own; none for any other layout.
  std::optional<OnePerLine> onePerLine(const toml::array& array) const {
    const std::size_t open = offset(array.source().begin);
    const std::size_t close = offset(array.source().end) - 1;
    if (lineOf(open) == lineOf(close) || !startsLine(close)) return std::nullopt;
    OnePerLine layout;
    layout.closingIndent = indentOf(lineOf(close));
    if (array.empty()) {
      layout.elementIndent = layout.closingIndent + "  ";
      return layout;
    }
    std::size_t previousEnd = open;
    for (const toml::node& element : array) {
      const std::size_t begin = offset(element.source().begin);
      if (!startsLine(begin) || lineOf(begin) == lineOf(previousEnd)) return std::nullopt;
      previousEnd = offset(element.source().end) - 1;
    }
    const std::size_t lastEnd = offset(array.back().source().end);
    const std::size_t next = skipTrivia(lastEnd, close);
    layout.trailingComma = text_[next] == ',';
    // A comma on a later line than the element would end up after the new one.
    if (layout.trailingComma && lineOf(next) != lineOf(lastEnd - 1)) return std::nullopt;
    layout.elementIndent = indentOf(lineOf(offset(array.back().source().begin)));
    return layout;
  }

 private:
  void splitLines() {
    for (std::size_t at = 0; at < text_.size();) {
      const std::size_t newline = text_.find('\n', at);
      const std::size_t end = newline == std::string::npos ? text_.size() : newline + 1;
      lines_.push_back({at, end, Kind::blank});
      at = end;
    }
    continuation_.assign(lines_.size(), false);
  }

  /// Marks the later lines of every value that spans several.
  void markValues(const toml::node& node) {
    if (const auto* table = node.as_table(); table != nullptr && !table->is_inline()) {
      for (const auto& [key, child] : *table) markValues(child);
      return;
    }
    if (const auto* array = node.as_array(); array != nullptr && isArrayOfTables(*array)) {
      for (const toml::node& element : *array) markValues(element);
      return;
    }
    const auto& source = node.source();
    for (std::size_t line = source.begin.line; line < source.end.line && line < lines_.size();
         ++line) {
      continuation_[line] = true;
    }
  }

  void classifyLines() {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      Line& line = lines_[i];
      if (continuation_[i]) {
        line.kind = Kind::continuation;
        continue;
      }
      const std::size_t first = text_.find_first_not_of(" \t", line.begin);
      const char c = first < line.end ? text_[first] : '\n';
      line.kind = c == '\r' || c == '\n' ? Kind::blank
                  : c == '#'             ? Kind::comment
                  : c == '['             ? Kind::header
                                         : Kind::statement;
    }
  }

  void findBlocks() {
    std::vector<std::pair<std::size_t, TablePlace>> elements;
    for (const TableArray array : {TableArray::browsers, TableArray::rules, TableArray::rewrites}) {
      const auto* tables = root_.get_as<toml::array>(tableArrayKey(array));
      if (tables == nullptr || !isArrayOfTables(*tables)) continue;
      for (std::size_t i = 0; i < tables->size(); ++i) {
        elements.emplace_back(tables->get(i)->source().begin.line - 1, TablePlace{array, i});
      }
    }
    std::size_t floor = 0;
    for (std::size_t header = 0; header < lines_.size(); ++header) {
      if (lines_[header].kind != Kind::header) continue;
      Block block;
      block.header = header;
      block.begin = header;
      while (block.begin > floor && lines_[block.begin - 1].kind == Kind::comment) --block.begin;
      for (const auto& [line, place] : elements) {
        if (line == header) block.place = place;
      }
      if (!blocks_.empty()) blocks_.back().end = block.begin;
      blocks_.push_back(block);
      floor = header + 1;
    }
    if (!blocks_.empty()) blocks_.back().end = lines_.size();
    for (Block& block : blocks_) {
      std::size_t last = lastContentLine(block.header, block.end).value_or(block.header);
      std::size_t end = last + 1;
      while (end < block.end && lines_[end].kind == Kind::comment) ++end;
      block.contentEnd = end;
    }
  }

  std::string text_;
  toml::table root_;
  std::string newline_;
  std::vector<Line> lines_;
  std::vector<bool> continuation_;
  std::vector<Block> blocks_;
};

using Edited = std::variant<std::string, ConfigEditError>;

/// Makes one edit in the text of a document.
class TextEdit {
 public:
  explicit TextEdit(const Document& document) : doc_(document), text_(document.text()) {}

  Edited operator()(const SetKey& edit) const {
    auto section = sectionOf(edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&section)) return *error;
    const Section& where = std::get<Section>(section);
    const auto found = where.table->find(edit.key.key);
    if (found == where.table->end()) {
      return insertKey(where, edit.key.key, tomlValue(edit.value));
    }
    const toml::node& node = found->second;
    const std::size_t begin = doc_.offset(node.source().begin);
    const std::size_t end = doc_.offset(node.source().end);
    std::string value = tomlValue(edit.value);
    const auto* strings = std::get_if<std::vector<std::string>>(&edit.value);
    if (strings != nullptr && !strings->empty() && node.is_array()) {
      // An array kept over several lines stays so, one string on each.
      if (const auto layout = doc_.onePerLine(*node.as_array())) {
        value = "[" + doc_.newline();
        for (std::size_t i = 0; i < strings->size(); ++i) {
          const bool comma = i + 1 < strings->size() || layout->trailingComma;
          value += layout->elementIndent + tomlString((*strings)[i]) + (comma ? "," : "") +
                   doc_.newline();
        }
        value += layout->closingIndent + "]";
      }
    }
    return spliced(text_, {{begin, end - begin, value}});
  }

  Edited operator()(const RemoveKey& edit) const {
    auto section = sectionOf(edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&section)) return *error;
    const Section& where = std::get<Section>(section);
    const auto found = where.table->find(edit.key.key);
    if (found == where.table->end()) return text_;
    // The key's lines go, with the comment at the end of its last line: it spoke of the key.
    const auto& lines = doc_.lines();
    const std::size_t first = doc_.lineOf(doc_.offset(found->first.source().begin));
    const std::size_t last = doc_.lineOf(doc_.offset(found->second.source().end) - 1);
    return spliced(text_, {{lines[first].begin, lines[last].end - lines[first].begin, ""}});
  }

  Edited operator()(const AppendString& edit) const {
    auto section = sectionOf(edit.key);
    if (auto* error = std::get_if<ConfigEditError>(&section)) return *error;
    const Section& where = std::get<Section>(section);
    const auto found = where.table->find(edit.key.key);
    if (found == where.table->end()) {
      return insertKey(where, edit.key.key, "[" + tomlString(edit.value) + "]");
    }
    const auto* array = found->second.as_array();
    if (array == nullptr) {
      return failure(Reason::invalidEdit, backticked(edit.key.label()) + " is not an array.",
                     positionOf(found->second.source().begin));
    }
    const std::string value = tomlString(edit.value);
    const std::size_t open = doc_.offset(array->source().begin);
    const std::size_t close = doc_.offset(array->source().end) - 1;
    const auto layout = doc_.onePerLine(*array);
    if (array->empty()) {
      if (layout) {
        const std::size_t at = doc_.lines()[doc_.lineOf(close)].begin;
        return spliced(text_, {{at, 0, layout->elementIndent + value + "," + doc_.newline()}});
      }
      return spliced(text_, {{open, close + 1 - open, "[" + value + "]"}});
    }
    const std::size_t lastEnd = doc_.offset(array->back().source().end);
    if (layout) {
      // A line of its own after the last element, with a comma between them.
      std::vector<Splice> splices;
      if (!layout->trailingComma) splices.push_back({lastEnd, 0, ","});
      const std::size_t at = doc_.lines()[doc_.lineOf(lastEnd - 1)].end;
      splices.push_back(
          {at, 0,
           layout->elementIndent + value + (layout->trailingComma ? "," : "") + doc_.newline()});
      return spliced(text_, std::move(splices));
    }
    // On the line of the last element, separated as the last two are.
    std::string separator = ", ";
    if (array->size() >= 2) {
      const std::size_t previousEnd = doc_.offset(array->get(array->size() - 2)->source().end);
      const std::size_t lastBegin = doc_.offset(array->back().source().begin);
      const std::string between = text_.substr(previousEnd, lastBegin - previousEnd);
      if (between.find_first_not_of(" \t,") == std::string::npos &&
          std::count(between.begin(), between.end(), ',') == 1) {
        separator = between;
      }
    }
    return spliced(text_, {{lastEnd, 0, separator + value}});
  }

  Edited operator()(const AddTable& edit) const {
    auto form = tablesForm(edit.array, true);
    if (auto* error = std::get_if<ConfigEditError>(&form)) return *error;
    const std::string& newline = doc_.newline();
    const auto& lines = doc_.lines();
    // After the last table of the array; the array's first table after the last table of the
    // file, so that comments which stand apart at the end stay there.
    const Block* last = nullptr;
    for (const auto& block : doc_.blocks()) {
      if (block.place && block.place->array == edit.array) last = &block;
    }
    if (last == nullptr && !doc_.blocks().empty()) last = &doc_.blocks().back();
    // Indented as that table is.
    std::string headerIndent;
    std::string keyIndent;
    if (last != nullptr) {
      headerIndent = doc_.indentOf(last->header);
      keyIndent = keyIndentOf(last->header + 1, last->end, headerIndent);
    }
    std::string table =
        headerIndent + "[[" + std::string(tableArrayKey(edit.array)) + "]]" + newline;
    for (const auto& [key, value] : edit.keys) {
      table += keyIndent + tomlKey(key) + " = " + tomlValue(value) + newline;
    }
    if (last != nullptr) {
      return spliced(text_, {{lines[last->contentEnd - 1].end, 0, newline + table}});
    }
    // A file of settings alone: at the end, after a blank line.
    const bool blankBefore = text_.empty() || lines.back().kind == Kind::blank;
    return spliced(text_, {{text_.size(), 0, (blankBefore ? "" : newline) + table}});
  }

  Edited operator()(const RemoveTable& edit) const {
    auto form = tablesForm(edit.array, true);
    if (auto* error = std::get_if<ConfigEditError>(&form)) return *error;
    const auto& lines = doc_.lines();
    const Block& block = *doc_.blockOf({edit.array, edit.index});
    // The blank lines after the table go with it; at the end of the file, those before it.
    std::size_t from = block.begin;
    std::size_t to = block.contentEnd;
    while (to < lines.size() && lines[to].kind == Kind::blank) ++to;
    if (to == lines.size()) {
      to = block.contentEnd;
      while (from > 0 && lines[from - 1].kind == Kind::blank) --from;
    }
    const std::size_t begin = lines[from].begin;
    const std::size_t end = to < lines.size() ? lines[to].begin : text_.size();
    return spliced(text_, {{begin, end - begin, ""}});
  }

  Edited operator()(const MoveTable& edit) const {
    auto form = tablesForm(edit.array, true);
    if (auto* error = std::get_if<ConfigEditError>(&form)) return *error;
    if (edit.from == edit.to) return text_;
    const auto& lines = doc_.lines();
    const auto& blocks = doc_.blocks();
    // The tables trade places; what lies between them (blank lines, other tables, detached
    // comments) keeps its own.
    std::vector<std::string> contents;
    std::vector<std::pair<std::size_t, std::size_t>> slots;
    for (const auto& block : blocks) {
      if (!block.place || block.place->array != edit.array) continue;
      const std::size_t begin = lines[block.begin].begin;
      const std::size_t end = lines[block.contentEnd - 1].end;
      contents.push_back(text_.substr(begin, end - begin));
      slots.emplace_back(begin, end);
    }
    std::vector<std::size_t> order(contents.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto at = [&order](std::size_t i) {
      return order.begin() + static_cast<std::ptrdiff_t>(i);
    };
    if (edit.from < edit.to) {
      std::rotate(at(edit.from), at(edit.from + 1), at(edit.to + 1));
    } else {
      std::rotate(at(edit.to), at(edit.from), at(edit.from + 1));
    }
    std::vector<Splice> splices;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      splices.push_back({slots[i].first, slots[i].second - slots[i].first, contents[order[i]]});
    }
    return spliced(text_, std::move(splices));
  }

 private:
  /// The table that holds the key and the lines of its own keys, or why it cannot be edited.
  std::variant<Section, ConfigEditError> sectionOf(const ConfigKeyPath& path) const {
    if (!path.array) return Section{&doc_.root(), 0, doc_.rootEnd(), std::nullopt};
    auto form = tablesForm(*path.array, false);
    if (auto* error = std::get_if<ConfigEditError>(&form)) return *error;
    const Block& block = *doc_.blockOf({*path.array, path.index});
    const auto* tables = doc_.root().get_as<toml::array>(tableArrayKey(*path.array));
    return Section{tables->get(path.index)->as_table(), block.header + 1, block.end, block.header};
  }

  /// None when every table of `array` has a `[[array]]` header of its own, and, for an edit of
  /// `whole` tables, nothing under a header of its own: the form whose tables are blocks of
  /// lines that can be added, removed and moved whole.
  std::variant<std::monostate, ConfigEditError> tablesForm(TableArray array, bool whole) const {
    const std::string key(tableArrayKey(array));
    const toml::node* node = doc_.root().get(key);
    if (node == nullptr) return std::monostate{};
    const auto* tables = node->as_array();
    if (tables == nullptr || !isArrayOfTables(*tables) ||
        !std::all_of(tables->begin(), tables->end(), [this](const toml::node& table) {
          return doc_.isHeader(table.source().begin);
        })) {
      return failure(Reason::unsupportedForm,
                     backticked(key) + " is written as an inline array (" + key +
                         " = [...]), which Corvane does not rewrite; written as [[" + key +
                         "]] tables, one for each entry, it can.",
                     positionOf(node->source().begin));
    }
    for (std::size_t i = 0; whole && i < tables->size(); ++i) {
      if (const auto header = ownHeader(*tables->get(i)->as_table())) {
        return failure(Reason::unsupportedForm,
                       key + "[" + std::to_string(i) +
                           "] has a table written under a header of its own, which Corvane "
                           "does not rewrite; written with dotted keys or as an inline table "
                           "inside the entry, it can.",
                       positionOf(*header));
      }
    }
    return std::monostate{};
  }

  /// The first table header inside `table` (a `[browsers.extra]` after its `[[browsers]]`).
  std::optional<toml::source_position> ownHeader(const toml::table& table) const {
    for (const auto& [key, child] : table) {
      const toml::table* inner = child.as_table();
      if (inner != nullptr && !inner->is_inline()) {
        if (doc_.isHeader(inner->source().begin)) return inner->source().begin;
        if (auto deeper = ownHeader(*inner)) return deeper;
      }
      const toml::array* array = child.as_array();
      if (array != nullptr && isArrayOfTables(*array)) return array->front().source().begin;
    }
    return std::nullopt;
  }

  /// The indentation of the first key in lines [from, to), else `fallback`.
  std::string keyIndentOf(std::size_t from, std::size_t to, const std::string& fallback) const {
    for (std::size_t line = from; line < to; ++line) {
      if (doc_.lines()[line].kind == Kind::statement) return doc_.indentOf(line);
    }
    return fallback;
  }

  /// A new `key = value` line after the last key of the section.
  Edited insertKey(const Section& where, std::string_view key, const std::string& value) const {
    const auto& lines = doc_.lines();
    const std::string headerIndent = where.header ? doc_.indentOf(*where.header) : std::string();
    const std::string line = keyIndentOf(where.from, where.to, headerIndent) + tomlKey(key) +
                             " = " + value + doc_.newline();
    if (const auto last = doc_.lastContentLine(where.from, where.to)) {
      return spliced(text_, {{lines[*last].end, 0, line}});
    }
    if (where.header) return spliced(text_, {{lines[*where.header].end, 0, line}});
    // A root table without keys: before the first table, apart from it by a blank line.
    if (where.to < lines.size()) {
      return spliced(text_, {{lines[where.to].begin, 0, line + doc_.newline()}});
    }
    return spliced(text_, {{text_.size(), 0, line}});
  }

  const Document& doc_;
  const std::string& text_;
};

/// The toml++ tree of a document with the edit made, to compare with the edited text's: every
/// key Corvane does not read must come through the edit as it was.
void applyToTree(toml::table& root, const ConfigEdit& edit) {
  const auto insertValue = [](toml::table& table, std::string_view key, const ConfigValue& value) {
    std::visit(
        [&table, key](const auto& given) {
          using Given = std::decay_t<decltype(given)>;
          if constexpr (std::is_same_v<Given, std::vector<std::string>>) {
            toml::array array;
            for (const auto& element : given) array.push_back(element);
            table.insert_or_assign(key, std::move(array));
          } else {
            table.insert_or_assign(key, given);
          }
        },
        value);
  };
  const auto tablesOf = [&root](TableArray array) -> toml::array& {
    const std::string_view key = tableArrayKey(array);
    if (root.get_as<toml::array>(key) == nullptr) root.insert_or_assign(key, toml::array{});
    return *root.get_as<toml::array>(key);
  };
  const auto tableOf = [&](const ConfigKeyPath& path) -> toml::table& {
    if (!path.array) return root;
    return *tablesOf(*path.array).get(path.index)->as_table();
  };
  std::visit(
      [&](const auto& change) {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, SetKey>) {
          insertValue(tableOf(change.key), change.key.key, change.value);
        } else if constexpr (std::is_same_v<Change, RemoveKey>) {
          tableOf(change.key).erase(change.key.key);
        } else if constexpr (std::is_same_v<Change, AppendString>) {
          toml::table& table = tableOf(change.key);
          if (auto* array = table.get_as<toml::array>(change.key.key)) {
            array->push_back(change.value);
          } else {
            insertValue(table, change.key.key, std::vector<std::string>{change.value});
          }
        } else if constexpr (std::is_same_v<Change, AddTable>) {
          toml::table table;
          for (const auto& [key, value] : change.keys) insertValue(table, key, value);
          tablesOf(change.array).push_back(std::move(table));
        } else if constexpr (std::is_same_v<Change, RemoveTable>) {
          toml::array& tables = tablesOf(change.array);
          tables.erase(tables.cbegin() + static_cast<std::ptrdiff_t>(change.index));
          // Without a [[rules]] or [[rewrites]] header left, the file has no such key at all.
          if (tables.empty()) root.erase(tableArrayKey(change.array));
        } else if constexpr (std::is_same_v<Change, MoveTable>) {
          toml::array& tables = tablesOf(change.array);
          toml::table moved = *tables.get(change.from)->as_table();
          tables.erase(tables.cbegin() + static_cast<std::ptrdiff_t>(change.from));
          tables.insert(tables.cbegin() + static_cast<std::ptrdiff_t>(change.to), std::move(moved));
        }
      },
      edit);
}

std::string describe(const ConfigError& error) {
  return error.description() +
         (error.position().known() ? " (line " + std::to_string(error.position().line) +
                                         ", column " + std::to_string(error.position().column) + ")"
                                   : std::string());
}

}  // namespace

std::string tomlValue(const ConfigValue& value) {
  return std::visit(
      [](const auto& given) -> std::string {
        using Given = std::decay_t<decltype(given)>;
        if constexpr (std::is_same_v<Given, bool>) {
          return given ? "true" : "false";
        } else if constexpr (std::is_same_v<Given, std::int64_t>) {
          return std::to_string(given);
        } else if constexpr (std::is_same_v<Given, std::string>) {
          return tomlString(given);
        } else {
          std::string text = "[";
          for (std::size_t i = 0; i < given.size(); ++i) {
            if (i > 0) text += ", ";
            text += tomlString(given[i]);
          }
          return text + "]";
        }
      },
      value);
}

std::variant<std::string, ConfigEditError> ConfigTextEditor::apply(std::string_view text,
                                                                   const ConfigEdit& edit,
                                                                   BrowsersKey browsers) {
  auto before = parseTree(text);
  if (auto* error = std::get_if<ConfigError>(&before)) {
    return failure(Reason::doesNotParse, error->description(), error->position());
  }
  auto decoded = decodeConfigText(text, browsers);
  if (auto* error = std::get_if<ConfigError>(&decoded)) {
    return failure(Reason::doesNotParse, error->description(), error->position());
  }
  auto intended = applyEdit(std::get<Config>(decoded), edit);
  if (auto* error = std::get_if<ConfigEditError>(&intended)) return *error;

  // The editor works on lines that all end with a line break, in the file's own style; a file
  // without a final one gets none at the end again.
  const std::size_t firstBreak = text.find('\n');
  const std::string newline =
      firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r'
          ? "\r\n"
          : "\n";
  const bool finalBreak = text.empty() || text.back() == '\n';
  std::string whole(text);
  if (!finalBreak) whole += newline;
  auto tree = parseTree(whole);
  if (auto* error = std::get_if<ConfigError>(&tree)) {
    return failure(Reason::doesNotParse, error->description(), error->position());
  }
  const Document document(std::move(whole), std::move(std::get<toml::table>(tree)), newline);
  Edited edited = std::visit(TextEdit(document), edit);
  if (auto* error = std::get_if<ConfigEditError>(&edited)) return *error;
  std::string& result = std::get<std::string>(edited);
  if (!finalBreak && result.ends_with('\n')) {
    result.resize(result.size() - (result.ends_with("\r\n") ? 2 : 1));
  }

  // Read back: the configuration must be exactly the intended one, and the rest untouched.
  const auto notAsIntended = [](const std::string& why) {
    return failure(Reason::notAsIntended,
                   "The edited text would not read back as the intended change (" + why +
                       "), so it was not written.");
  };
  auto after = parseTree(result);
  if (auto* error = std::get_if<ConfigError>(&after)) {
    return notAsIntended("it would not parse: " + describe(*error));
  }
  auto reread = decodeConfigText(result, browsers);
  if (auto* error = std::get_if<ConfigError>(&reread)) {
    return notAsIntended("it would not decode: " + describe(*error));
  }
  if (std::get<Config>(reread) != std::get<Config>(intended)) {
    return notAsIntended("it would decode to another configuration");
  }
  toml::table expectedTree = std::move(std::get<toml::table>(before));
  applyToTree(expectedTree, edit);
  if (expectedTree != std::get<toml::table>(after)) {
    return notAsIntended("a key Corvane does not read would change");
  }
  return std::move(result);
}

}  // namespace corvane
