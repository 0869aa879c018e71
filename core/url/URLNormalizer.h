#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Brings a link to the form a browser's URL parser gives it, before it is cleaned, expanded,
/// matched and handed on.
///
/// What changes, and only when the link needs it:
/// - leading and trailing spaces and control characters are trimmed, and tabs and line breaks
///   anywhere are removed (a link pasted across lines);
/// - in the path, the query and the fragment, raw non-ASCII bytes, spaces, control characters
///   and the characters a browser escapes there (`"`, `<`, `>`; '`', `{`, `}` in the path; '`'
///   in the fragment) are percent-encoded, byte for byte (UTF-8 as it comes); existing escapes,
///   malformed ones and a lone `%` included, stay as they are, and so do the characters a
///   browser keeps though RFC 3986 refuses them (`|`, `^`, `[`, `]`, a second `#`);
/// - in an http, https, ws, wss, ftp or file link a backslash is a slash: in the path, and
///   where it starts or ends the authority;
/// - a host with non-ASCII characters (raw, or percent-encoded UTF-8) of an http, https, ws,
///   wss or ftp link becomes its ASCII (punycode) form.
/// A link that needs none of this comes back byte for byte: scheme and host case, order and
/// escapes kept. Links with no authority ("mailto:", "news:") get only non-ASCII and control
/// characters encoded in their path, and the query and fragment treatment above; a file: or
/// other authority's host is left as written; text with no scheme is not touched. A host that
/// IDNA refuses leaves the whole link as it was (logged at debug level).
class URLNormalizer {
 public:
  static std::string normalize(std::string_view link);

  /// The link with every character after its authority that RFC 3986 refuses but a browser
  /// keeps (`|`, `^`, `[`, `]`, `\`, `{`, `}`, '`', a `%` that starts no escape, a second `#`)
  /// percent-encoded, for the parsers that follow RFC 3986: the scheme, the authority and
  /// existing escapes stay as written. Text without a scheme comes back as it is.
  static std::string rfc3986Form(std::string_view link);

  /// The host's ASCII (punycode) form, as a browser resolves it: IDNA non-transitional with
  /// NFC, else transitional. None when IDNA refuses it.
  static std::optional<std::string> hostToASCII(std::string_view host);
  /// The host with its "xn--" labels decoded; none when one of them is not valid punycode.
  static std::optional<std::string> hostToUnicode(std::string_view host);
};

}  // namespace corvane
