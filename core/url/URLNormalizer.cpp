#include "url/URLNormalizer.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "Log.h"

namespace corvane {
namespace {

// The parts of a link, each with the characters a browser's URL parser percent-encodes in it
// (the WHATWG URL percent-encode sets). Characters that the sets add but RFC 3986 allows (the
// apostrophe in the query of an http link) are left alone: a link that parses needs nothing.
enum class Part { opaquePath, userinfo, path, query, fragment };

bool needsEscape(unsigned char c, Part part) {
  // Control characters, DEL and every byte of a non-ASCII character, in every part.
  if (c < 0x20 || c >= 0x7F) return true;
  switch (part) {
    case Part::opaquePath:
      return false;
    case Part::query:
      return c == ' ' || c == '"' || c == '<' || c == '>';
    case Part::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Part::userinfo:
    case Part::path:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
  }
  return false;
}

void appendEscaped(std::string& out, std::string_view text, Part part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c, part)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// The bytes that may change wherever they are: any that is escaped in some part, or trimmed.
constexpr std::array<bool, 256> attentionBytes = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
               c == '}' || c == '\\';
  }
  return table;
}();

// Whether anything might change. Most links need nothing and come back after this one scan
// of a table: the decided path of a plain link pays for little more than a copy.
bool mayNeedWork(std::string_view link) {
  for (const char c : link) {
    if (attentionBytes[static_cast<unsigned char>(c)]) return true;
  }
  // A percent-encoded host may be an international one.
  const auto slashes = link.find("//");
  if (slashes == std::string_view::npos) return false;
  const std::string_view authority =
      link.substr(slashes + 2, link.find_first_of("/?#", slashes + 2) - (slashes + 2));
  return authority.find('%') != std::string_view::npos;
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The scheme's length (without the colon), or 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool equalsLowerCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The schemes a browser parses as "special": a backslash is a slash in their authority and path.
bool isSpecial(std::string_view scheme) {
  for (const std::string_view name : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (equalsLowerCase(scheme, name)) return true;
  }
  return false;
}

// The schemes whose host a browser resolves as a domain name. file: names a local or network
// share, and other schemes' hosts are opaque to a browser: those are left as written.
bool resolvesDomainNames(std::string_view scheme) {
  for (const std::string_view name : {"http", "https", "ws", "wss", "ftp"}) {
    if (equalsLowerCase(scheme, name)) return true;
  }
  return false;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool hasNonASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

struct IdnaResult {
  std::optional<std::string> host;
  int error = IDN2_OK;
};

// What a browser refuses in a host even after IDNA maps it (an ASCII result may still hold
// a space or a '<' that came in as it was).
bool isValidASCIIHost(std::string_view host) {
  if (host.empty()) return false;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
      case '#':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
      case '%':
        return false;
      default:
        break;
    }
  }
  return true;
}

struct Idn2Free {
  void operator()(char* text) const { idn2_free(text); }
};

IdnaResult toASCII(std::string_view host) {
  const std::string text(host);  // NUL-terminated for libidn2
  if (text.find('\0') != std::string::npos) return {std::nullopt, IDN2_ENCODING_ERROR};
  char* out = nullptr;
  // Browsers map as UTS #46 non-transitional ("faß.de" stays "faß"), and fall back to
  // transitional processing for what IDNA2008 disallows but older names use (emoji).
  int rc = idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    out = nullptr;
    const int transitional =
        idn2_to_ascii_8z(text.c_str(), &out, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
    if (transitional != IDN2_OK) return {std::nullopt, rc};
    rc = transitional;
  }
  const std::unique_ptr<char, Idn2Free> owned(out);
  std::string ascii(out);
  if (!isValidASCIIHost(ascii)) return {std::nullopt, IDN2_DISALLOWED};
  return {std::move(ascii), IDN2_OK};
}

}  // namespace

std::optional<std::string> URLNormalizer::hostToASCII(std::string_view host) {
  return toASCII(host).host;
}

std::optional<std::string> URLNormalizer::hostToUnicode(std::string_view host) {
  const std::string text(host);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  char* out = nullptr;
  if (idn2_to_unicode_8z8z(text.c_str(), &out, 0) != IDN2_OK) return std::nullopt;
  const std::unique_ptr<char, Idn2Free> owned(out);
  return std::string(out);
}

std::string URLNormalizer::rfc3986Form(std::string_view link) {
  const auto allowed = [](unsigned char c, bool afterPath) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    if (std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
        std::string_view::npos) {
      return true;
    }
    return afterPath && c == '?';
  };
  const std::size_t schemeSize = schemeLength(link);
  if (schemeSize == 0) return std::string(link);
  std::size_t start = schemeSize + 1;
  if (link.substr(start, 2) == "//") {
    start = link.find_first_of("/?#", start + 2);
    if (start == std::string_view::npos) return std::string(link);
  }
  std::string out(link.substr(0, start));
  static constexpr char hex[] = "0123456789ABCDEF";
  bool inQuery = false;
  bool inFragment = false;
  for (std::size_t i = start; i < link.size(); ++i) {
    const auto c = static_cast<unsigned char>(link[i]);
    if (c == '%' && i + 2 < link.size() && hexValue(link[i + 1]) >= 0 &&
        hexValue(link[i + 2]) >= 0) {
      out += link.substr(i, 3);
      i += 2;
      continue;
    }
    if (c == '?' && !inQuery && !inFragment) {
      inQuery = true;
      out += '?';
      continue;
    }
    if (c == '#' && !inFragment) {
      inFragment = true;
      out += '#';
      continue;
    }
    if (allowed(c, inQuery || inFragment)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string URLNormalizer::normalize(std::string_view link) {
  if (!mayNeedWork(link)) return std::string(link);

  // A browser drops what surrounds a pasted link, and the line breaks inside one.
  std::string text;
  text.reserve(link.size());
  for (const char c : link) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::size_t begin = 0;
  while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  std::size_t end = text.size();
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  const std::string_view trimmed = std::string_view(text).substr(begin, end - begin);

  // Text without a scheme is no link a browser could parse without a base: left alone.
  const std::size_t schemeSize = schemeLength(trimmed);
  if (schemeSize == 0) return std::string(link);
  const std::string_view scheme = trimmed.substr(0, schemeSize);
  std::string_view rest = trimmed.substr(schemeSize + 1);

  std::string out;
  out.reserve(trimmed.size() + 16);
  out.append(scheme);
  out += ':';

  std::string_view path;
  Part pathPart = Part::opaquePath;
  // A special link reads a backslash as a slash: it may start the authority ("https:\\a.test"),
  // end it ("https://a.test\\x") and separate the path's segments.
  const bool special = isSpecial(scheme);
  const auto isSlash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() >= 2 && isSlash(rest[0]) && isSlash(rest[1])) {
    rest.remove_prefix(2);
    const std::string_view authority =
        rest.substr(0, rest.find_first_of(special ? "/?#\\" : "/?#"));
    rest.remove_prefix(authority.size());
    out += "//";

    std::string_view hostAndPort = authority;
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      appendEscaped(out, authority.substr(0, at), Part::userinfo);
      out += '@';
      hostAndPort = authority.substr(at + 1);
    }
    std::string_view host = hostAndPort;
    std::string_view port;
    if (hostAndPort.empty() || hostAndPort[0] != '[') {
      const auto colon = hostAndPort.rfind(':');
      if (colon != std::string_view::npos &&
          hostAndPort.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
        host = hostAndPort.substr(0, colon);
        port = hostAndPort.substr(colon);
      }
    }
    // A host in ASCII stays as written, escapes and case included; one that holds non-ASCII
    // characters, raw or percent-encoded, is what IDNA maps.
    const bool unicodeHost = hasNonASCII(host) || (host.find('%') != std::string_view::npos &&
                                                   hasNonASCII(percentDecoded(host)));
    if (unicodeHost && resolvesDomainNames(scheme)) {
      const std::string decoded = percentDecoded(host);
      const IdnaResult ascii = toASCII(decoded);
      if (!ascii.host) {
        // The error's name, not its message: the message is translated, through a catalogue
        // looked up on disk.
        Log::shared().log("normalizeURL: the host " + std::string(host) +
                              " is no valid domain name (" + idn2_strerror_name(ascii.error) +
                              "); the link stays as it is",
                          Log::Level::debug);
        return std::string(link);
      }
      out += *ascii.host;
    } else {
      out.append(host);
    }
    out.append(port);
    pathPart = Part::path;
  }

  const auto pathEnd = rest.find_first_of("?#");
  path = rest.substr(0, pathEnd);
  const std::size_t pathStart = out.size();
  appendEscaped(out, path, pathPart);
  if (special && pathPart == Part::path) {
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(pathStart), out.end(), '\\', '/');
  }
  rest.remove_prefix(path.size());
  if (!rest.empty() && rest[0] == '?') {
    const auto hash = rest.find('#');
    const std::string_view query =
        rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    out += '?';
    appendEscaped(out, query, Part::query);
    rest.remove_prefix(1 + query.size());
  }
  if (!rest.empty()) {  // '#' and the fragment, which may hold further '#'
    out += '#';
    appendEscaped(out, rest.substr(1), Part::fragment);
  }
  return out;
}

}  // namespace corvane
