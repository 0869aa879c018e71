/*
 * Turns an http or https link into a link in an application's own scheme, by trying it against a
 * table of templates compiled into the program. The entry point cuts the link into host, path and
 * query, then takes the forms in table order: the host is compared first, path and query matching
 * collect named values, and rendering writes those values into the application template. A form
 * that fails at any step gives way to the next. Matching works on views into the link and the
 * table, so the link's text must stay alive until the result string is built.
 */
#include "routing/ApplicationLinks.h"

#include <array>
#include <utility>

// Generated at build time from data/application-links.tsv (core/CMakeLists.txt).
#include "ApplicationLinkTable.h"

namespace corvane {

namespace {

// No value of a real link comes near this; a longer one is not taken.
constexpr std::size_t kMaxValue = 2048;

// The named values a link gave its placeholders, pointing into the link.
class Captures {
 public:
  // Refuses a value once the eight slots are full. The matchers pass that refusal on, so such a
  // form fails as a whole instead of rendering without a value.
  bool add(std::string_view name, std::string_view value) {
    if (count_ == items_.size()) return false;
    items_[count_++] = {name, value};
    return true;
  }
  std::optional<std::string_view> find(std::string_view name) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (items_[i].first == name) return items_[i].second;
    }
    return std::nullopt;
  }

 private:
  std::array<std::pair<std::string_view, std::string_view>, 8> items_{};
  std::size_t count_ = 0;
};

// ASCII only and independent of the locale; other bytes come back unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isAlnum(char c) {
  return isDigit(c) || isLower(c) || isUpper(c);
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty value as well, so callers rule that out beforehand.
template <typename Predicate>
bool all(std::string_view value, Predicate predicate) {
  for (const char c : value) {
    if (!predicate(c)) return false;
  }
  return true;
}

// RFC 3986's pchar (escapes aside) and the `extra` characters; every '%' starts a well-formed
// escape.
bool uriCharacters(std::string_view value, std::string_view extra) {
  constexpr std::string_view kPathCharacters = "-._~!$&'()*+,;=:@";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%') {
      // Both hex digits must lie inside the value: "%4" at the end fails because i + 2 equals the
      // size, while "%41" passes.
      if (i + 2 >= value.size() || !isHex(value[i + 1]) || !isHex(value[i + 2])) return false;
      i += 2;
    } else if (!isAlnum(c) && kPathCharacters.find(c) == std::string_view::npos &&
               extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A "." or ".." segment, written plainly or with %2E.
bool hasDotSegment(std::string_view path) {
  // Each segment is stripped of leading dots in either spelling. In "a/%2E./b" the second segment
  // strips to nothing after two dots, so the answer is true. "..." counts three dots and ".a"
  // leaves a letter, so neither is a dot segment.
  while (true) {
    const auto slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    int dots = 0;
    while (!segment.empty()) {
      if (segment.front() == '.') {
        segment.remove_prefix(1);
      } else if (startsWithIgnoringCase(segment, "%2e")) {
        segment.remove_prefix(3);
      } else {
        break;
      }
      ++dots;
    }
    if (segment.empty() && (dots == 1 || dots == 2)) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Whether `value` is one of the class's values (data/application-links.tsv lists the classes).
bool fits(std::string_view kind, std::string_view value) {
  // An empty value fits no class, so a placeholder in a path never matches an empty segment.
  if (value.empty() || value.size() > kMaxValue) return false;
  if (kind == "digits") return all(value, isDigit);
  if (kind == "base62") return all(value, isAlnum);
  if (kind == "upper-alnum") return all(value, [](char c) { return isDigit(c) || isUpper(c); });
  if (kind == "lower") return all(value, isLower);
  if (kind == "token") {
    return all(value, [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; });
  }
  if (kind == "path") return uriCharacters(value, "/") && !hasDotSegment(value);
  if (kind == "query") return uriCharacters(value, "/?");
  // Words joined with '|'.
  if (kind.find('|') == std::string_view::npos) return false;
  // With "a|b" the value "b" fails against the first word, the bar is stepped over, and the second
  // word matches. Case counts here.
  while (true) {
    const auto bar = kind.find('|');
    if (kind.substr(0, bar) == value) return true;
    if (bar == std::string_view::npos) return false;
    kind.remove_prefix(bar + 1);
  }
}

// "{name:class}" or "{name:class?}".
struct Placeholder {
  std::string_view name;
  std::string_view kind;
  bool optional = false;
};

// "{id:digits?}" gives the name "id", the class "digits" and `optional` set. The views point into
// `text`; none is returned when a brace or the colon is missing.
std::optional<Placeholder> placeholder(std::string_view text) {
  if (text.size() < 4 || text.front() != '{' || text.back() != '}') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Placeholder result{text.substr(0, colon), text.substr(colon + 1)};
  if (result.kind.ends_with('?')) {
    result.optional = true;
    result.kind.remove_suffix(1);
  }
  return result;
}

// One path segment against its template: literal text, or text then a placeholder.
bool matchSegment(std::string_view pattern, std::string_view segment, Captures& captures) {
  // "j{id:digits}" against "j123" captures "123" as id. The placeholder has to end the template
  // segment, since text after its '}' makes the parse fail. Literal text is compared with case.
  const auto brace = pattern.find('{');
  if (brace == std::string_view::npos) return pattern == segment;
  const auto slot = placeholder(pattern.substr(brace));
  const std::string_view prefix = pattern.substr(0, brace);
  if (!slot || !segment.starts_with(prefix)) return false;
  const std::string_view value = segment.substr(prefix.size());
  return fits(slot->kind, value) && captures.add(slot->name, value);
}

// The link's path against the template, both from a '/' (or empty once used up).
bool matchPath(std::string_view pattern, std::string_view path, Captures& captures) {
  // A used-up template needs a used-up path: "/j/{id:digits}" does not take "/j/1/", because a "/"
  // is left over.
  if (pattern.empty()) return path.empty();
  pattern.remove_prefix(1);  // its '/'
  const auto patternEnd = pattern.find('/');
  std::string_view wanted = pattern.substr(0, patternEnd);
  const std::string_view patternRest =
      patternEnd == std::string_view::npos ? std::string_view() : pattern.substr(patternEnd);
  if (wanted.size() >= 2 && wanted.front() == '[' && wanted.back() == ']') {
    wanted = wanted.substr(1, wanted.size() - 2);
    // With the segment, then without it.
    if (path.starts_with('/')) {
      // Matching goes on with a copy, so a failed attempt leaves no values behind. For
      // "/[{lang:lower}]/j" and the path "/j", the first attempt captures "j" as lang and then
      // runs out of path; the second skips the segment and matches with lang unset.
      Captures tried = captures;
      const auto end = path.find('/', 1);
      const std::string_view segment =
          path.substr(1, end == std::string_view::npos ? end : end - 1);
      const std::string_view rest =
          end == std::string_view::npos ? std::string_view() : path.substr(end);
      if (matchSegment(wanted, segment, tried) && matchPath(patternRest, rest, tried)) {
        captures = tried;
        return true;
      }
    }
    return matchPath(patternRest, path, captures);
  }
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  // The rest of the path, slashes and all.
  if (const auto slot = placeholder(wanted); slot && slot->kind == "path") {
    // Such a placeholder has to be the last thing in the template, and the remaining path must not
    // be empty.
    return patternRest.empty() && fits("path", path) && captures.add(slot->name, path);
  }
  const auto end = path.find('/');
  const std::string_view rest =
      end == std::string_view::npos ? std::string_view() : path.substr(end);
  // On failure `captures` may keep values from earlier segments, so a caller must discard it.
  return matchSegment(wanted, path.substr(0, end), captures) &&
         matchPath(patternRest, rest, captures);
}

// The link's query (none when it has no '?') against the query template.
bool matchQuery(std::string_view pattern, std::optional<std::string_view> query,
                Captures& captures) {
  if (pattern.empty()) return true;
  if (const auto whole = placeholder(pattern);
      whole && pattern.find('=') == std::string_view::npos) {
    // Nothing is captured for an absent optional query, which later makes a [group] that names it
    // disappear.
    if (!query || query->empty()) return whole->optional;
    return fits(whole->kind, *query) && captures.add(whole->name, *query);
  }
  // Each template item searches the whole query, so the order of the link's parameters does not
  // matter, and parameters the template does not name are ignored.
  while (!pattern.empty()) {
    const auto ampersand = pattern.find('&');
    const std::string_view item = pattern.substr(0, ampersand);
    pattern =
        ampersand == std::string_view::npos ? std::string_view() : pattern.substr(ampersand + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = item.substr(0, equals);
    const auto slot = placeholder(item.substr(equals + 1));
    if (!slot) return false;
    // The key's value; a key given twice is ambiguous, so the link is not taken.
    std::optional<std::string_view> value;
    std::string_view items = query.value_or(std::string_view());
    while (!items.empty()) {
      const auto next = items.find('&');
      const std::string_view given = items.substr(0, next);
      // The '=' must follow the key directly: for the key "pwd", neither "pwdx=1" nor a bare "pwd"
      // counts.
      if (given.starts_with(key) && given.size() > key.size() && given[key.size()] == '=') {
        if (value) return false;
        value = given.substr(key.size() + 1);
      }
      if (next == std::string_view::npos) break;
      items.remove_prefix(next + 1);
    }
    // "pwd=" is treated like a missing pwd: fine for an optional placeholder, a mismatch
    // otherwise.
    if (!value || value->empty()) {
      if (!slot->optional) return false;
      continue;
    }
    if (!fits(slot->kind, *value) || !captures.add(slot->name, *value)) return false;
  }
  return true;
}

// Appends the application template with the values filled in; false when a value it needs is
// missing. A [group] is written only when every value in it is there.
bool render(std::string_view pattern, const Captures& captures, std::string& out) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') {
      const auto close = pattern.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string group;
      // The group is built in its own string because rendering may stop halfway. "[&pwd={pwd}]"
      // without a pwd has already written "&pwd=" when it fails, and that text is dropped. The
      // group ends at the first ']', so groups cannot nest.
      if (render(pattern.substr(i + 1, close - i - 1), captures, group)) out += group;
      i = close;
    } else if (c == '{') {
      const auto close = pattern.find('}', i);
      if (close == std::string_view::npos) return false;
      // Placeholders here hold just the name, as in "{id}"; the class was checked when the value
      // was captured.
      const auto value = captures.find(pattern.substr(i + 1, close - i - 1));
      if (!value) return false;
      out += *value;
      i = close;
    } else {
      out += c;
    }
  }
  return true;
}

// The host is the form's, or with `subdomains` one under it (labels of letters, digits and '-').
bool hostMatches(std::string_view host, const ApplicationLinkForm& form) {
  if (equalsIgnoringCase(host, form.host)) return true;
  // At least one character must stand before the dot, which also keeps front() and back() below
  // off an empty view.
  if (!form.subdomains || host.size() <= form.host.size() + 1) return false;
  // For "us02web.zoom.us" and the form host "zoom.us" this is 15 - 7 - 1 = 7, where the dot
  // stands. "notzoom.us" gives 2, a 't', and is refused.
  const std::size_t dot = host.size() - form.host.size() - 1;
  if (host[dot] != '.' || !equalsIgnoringCase(host.substr(dot + 1), form.host)) return false;
  const std::string_view labels = host.substr(0, dot);
  if (labels.front() == '.' || labels.back() == '.' ||
      labels.find("..") != std::string_view::npos) {
    return false;
  }
  return all(labels, [](char c) { return isAlnum(c) || c == '-' || c == '.'; });
}

}  // namespace

std::span<const ApplicationLinkForm> applicationLinkForms() {
  return generated::kApplicationLinkForms;
}

std::optional<ApplicationLink> applicationLinkFor(std::string_view link) {
  std::string_view rest;
  if (startsWithIgnoringCase(link, "https://")) {
    rest = link.substr(8);
  } else if (startsWithIgnoringCase(link, "http://")) {
    rest = link.substr(7);
  } else {
    return std::nullopt;
  }
  const auto authorityEnd = rest.find_first_of("/?#");
  // Userinfo and port stay in this view, so they make the host comparison fail.
  const std::string_view host = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // The fragment goes before the '?' is looked for; otherwise the '?' in "/a#b?c" would start a
  // query.
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  const std::optional<std::string_view> query =
      question == std::string_view::npos
          ? std::nullopt
          : std::optional<std::string_view>(rest.substr(question + 1));

  for (const ApplicationLinkForm& form : generated::kApplicationLinkForms) {
    if (!hostMatches(host, form)) continue;
    // Fresh for each form, so values from a form that failed halfway cannot reach the next one.
    Captures captures;
    if (!matchPath(form.path, path, captures) || !matchQuery(form.query, query, captures)) continue;
    std::string application;
    application.reserve(form.application.size() + link.size());
    if (render(form.application, captures, application)) return ApplicationLink{&form, application};
  }
  return std::nullopt;
}

}  // namespace corvane
