#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// A pattern over links, as the `urls` of an entry write it:
/// - "host[/path]" with `*`: the host compared without regard to case, where `*` stands for any
///   characters within one label, and a leading "*." for one or more labels (any subdomain, not
///   the domain itself); the path, when the pattern has one, compared whole and with regard to
///   case, where `*` stands for any characters. Without a path every path matches. The query
///   and the fragment are not compared.
/// - "re:" and a regular expression (PCRE2 syntax) searched for in the whole link. The library
///   is loaded, and each expression compiled, only when a rule reaches one.
namespace linkpattern {

inline constexpr std::string_view kRegexPrefix = "re:";

/// Whether `link` matches `pattern`. A pattern that is no pattern matches nothing; a regular
/// expression that cannot be compiled or run is said once in the log and matches nothing.
bool matches(std::string_view pattern, std::string_view link);

/// What a rewrite makes of `link`, none when `pattern` does not match it: with a glob,
/// `replacement` as it stands; with a regular expression, `replacement` where "$0" to "$9" stand
/// for what the whole expression and its groups matched (nothing for a group that took no part)
/// and "$$" for a "$".
std::optional<std::string> substitute(std::string_view pattern, std::string_view link,
                                      std::string_view replacement);

/// The number of groups of a regular expression (0 for a glob); none when it does not compile.
std::optional<std::size_t> groupCount(std::string_view pattern);

/// A text that every link the regular expression `expression` matches holds (the longest such
/// text outside groups and classes), so that a link without it is passed over without compiling
/// the expression; empty when no such text can be read off safely.
std::string requiredLiteral(std::string_view expression);

/// Why `pattern` is not one (with the library's own message for a regular expression); none
/// when it is one.
std::optional<std::string> problem(std::string_view pattern);

/// Matches `text` against a glob where `*` stands for any characters except `stop` (none when
/// `stop` is '\0'); `caseless` compares ASCII letters without regard to case.
bool globMatches(std::string_view glob, std::string_view text, char stop, bool caseless);

}  // namespace linkpattern
}  // namespace corvane
