#pragma once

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

/// Why `pattern` is not one (with the library's own message for a regular expression); none
/// when it is one.
std::optional<std::string> problem(std::string_view pattern);

/// Matches `text` against a glob where `*` stands for any characters except `stop` (none when
/// `stop` is '\0'); `caseless` compares ASCII letters without regard to case.
bool globMatches(std::string_view glob, std::string_view text, char stop, bool caseless);

}  // namespace linkpattern
}  // namespace corvane
