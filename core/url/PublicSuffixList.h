#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvane {

/// The Public Suffix List (publicsuffix.org): the names under which anyone may register a name
/// of their own, such as "com", "co.uk" or "github.io".
class PublicSuffixList {
 public:
  /// No list: only the list's implicit rule holds, that a single label is a public suffix.
  PublicSuffixList() = default;
  /// The list in its published text form: a rule a line, "//" comments, "*." wildcards and "!"
  /// exceptions.
  explicit PublicSuffixList(std::string_view text);

  /// Where Debian's publicsuffix package puts the list.
  static std::filesystem::path systemPath();
  /// The list read from `file`; none when it cannot be read.
  static std::optional<PublicSuffixList> load(const std::filesystem::path& file);

  /// Whether `host` is itself a public suffix: a single label, or a name the list holds.
  /// Compared in lower case, with a final dot ignored, and an "xn--" host in its Unicode form
  /// too, as the list writes international names.
  bool isPublicSuffix(std::string_view host) const;

 private:
  bool holds(const std::string& host) const;

  std::unordered_set<std::string> rules_;
  /// For each "*.name": the name, every label under which is a suffix.
  std::unordered_set<std::string> wildcards_;
  /// For each "!name": the name, which a wildcard would take but which is not a suffix.
  std::unordered_set<std::string> exceptions_;
};

}  // namespace corvane
