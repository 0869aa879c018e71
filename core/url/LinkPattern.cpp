#include "url/LinkPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dlfcn.h>
#include <pcre2.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Log.h"
#include "url/DomainParser.h"

namespace corvane::linkpattern {
namespace {

// ASCII only and independent of the locale, so the bytes of a UTF-8 character pass through
// unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The path of `link` as a browser reads it: from the first '/' after the authority to the query
// or fragment; "/" when there is none.
std::string_view pathOf(std::string_view link) {
  const auto scheme = link.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto start = link.find_first_of("/?#", scheme + 3);
  if (start == std::string_view::npos || link[start] != '/') return "/";
  const auto end = link.find_first_of("?#", start);
  return link.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool hostMatches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    // One or more labels before the rest: every '.' of the host may begin the rest.
    const std::string_view rest = pattern.substr(2);
    // For "*.example.com" and "a.b.example.com" the rest is tried on "b.example.com", which fails,
    // then on "example.com", which matches. The host "example.com" offers only "com", so the bare
    // domain does not match.
    for (auto dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
      if (globMatches(rest, host.substr(dot + 1), '.', true)) return true;
    }
    return false;
  }
  return globMatches(pattern, host, '.', true);
}

bool globLinkMatches(std::string_view pattern, std::string_view link) {
  const auto slash = pattern.find('/');
  const std::string_view hostPattern = pattern.substr(0, slash);
  // A link is matched against pattern after pattern: its host is read once (a full parse of
  // the link) and kept for the next.
  thread_local std::string lastLink;
  thread_local std::optional<std::string> host;
  if (link != lastLink || lastLink.empty()) {
    lastLink = link;
    host = DomainParser::extractHost(link);
  }
  if (!host || host->empty()) return false;
  std::string_view hostText = *host;
  // A port is not part of the host a pattern names.
  if (const auto colon = hostText.rfind(':');
      colon != std::string_view::npos && hostText.find(']') == std::string_view::npos) {
    hostText = hostText.substr(0, colon);
  }
  if (!hostMatches(hostPattern, hostText)) return false;
  if (slash == std::string_view::npos) return true;
  return globMatches(pattern.substr(slash), pathOf(link), '\0', false);
}

// PCRE2, loaded on the first regular expression: a configuration without one never maps it.
struct Pcre2 {
  decltype(&pcre2_compile) compile = nullptr;
  decltype(&pcre2_jit_compile) jitCompile = nullptr;
  decltype(&pcre2_get_error_message) errorMessage = nullptr;
  decltype(&pcre2_match_data_create_from_pattern) matchDataCreate = nullptr;
  decltype(&pcre2_match_data_free) matchDataFree = nullptr;
  decltype(&pcre2_match) match = nullptr;
  decltype(&pcre2_code_free) codeFree = nullptr;
  decltype(&pcre2_get_ovector_pointer) ovector = nullptr;
  decltype(&pcre2_pattern_info) patternInfo = nullptr;
  decltype(&pcre2_match_context_create) matchContextCreate = nullptr;
  decltype(&pcre2_set_match_limit) setMatchLimit = nullptr;
  decltype(&pcre2_set_depth_limit) setDepthLimit = nullptr;
  decltype(&pcre2_set_heap_limit) setHeapLimit = nullptr;
  pcre2_match_context* context = nullptr;
  std::string failure;
};

// A hostile link against a backtracking expression stops at these bounds instead of taking the
// launch's time.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
// PCRE2 counts this limit in KiB, so the value allows 16 MiB.
constexpr std::uint32_t kHeapLimitKiB = 16 * 1024;

const Pcre2& pcre2() {
  static Pcre2 loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libpcre2-8.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      loaded.failure = std::string("cannot load libpcre2-8.so.0: ") + dlerror();
      return;
    }
    bool complete = true;
    auto resolve = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      complete = complete && function != nullptr;
    };
    resolve(loaded.compile, "pcre2_compile_8");
    resolve(loaded.jitCompile, "pcre2_jit_compile_8");
    resolve(loaded.errorMessage, "pcre2_get_error_message_8");
    resolve(loaded.matchDataCreate, "pcre2_match_data_create_from_pattern_8");
    resolve(loaded.matchDataFree, "pcre2_match_data_free_8");
    resolve(loaded.match, "pcre2_match_8");
    resolve(loaded.codeFree, "pcre2_code_free_8");
    resolve(loaded.ovector, "pcre2_get_ovector_pointer_8");
    resolve(loaded.patternInfo, "pcre2_pattern_info_8");
    resolve(loaded.matchContextCreate, "pcre2_match_context_create_8");
    resolve(loaded.setMatchLimit, "pcre2_set_match_limit_8");
    resolve(loaded.setDepthLimit, "pcre2_set_depth_limit_8");
    resolve(loaded.setHeapLimit, "pcre2_set_heap_limit_8");
    if (!complete) {
      loaded.failure = "libpcre2-8.so.0 lacks a function Corvane uses";
      return;
    }
    loaded.context = loaded.matchContextCreate(nullptr);
    if (loaded.context == nullptr) {
      loaded.failure = "PCRE2 has no memory for a match context";
      return;
    }
    loaded.setMatchLimit(loaded.context, kMatchLimit);
    loaded.setDepthLimit(loaded.context, kDepthLimit);
    loaded.setHeapLimit(loaded.context, kHeapLimitKiB);
  });
  return loaded;
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2().codeFree(code); }
};

// Holds either the compiled code or, when `code` is null, the reason in `error`.
struct Compiled {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::string error;
  // Set once the failure has been logged, so that a broken expression does not repeat its warning
  // for each link.
  bool told = false;
};

// Calls through the table, so it may be used only after pcre2() has loaded without a failure.
std::string errorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2().errorMessage(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

Compiled compileExpression(std::string_view expression) {
  Compiled compiled;
  if (expression.empty()) {
    compiled.error = "the regular expression is empty";
    return compiled;
  }
  const Pcre2& library = pcre2();
  if (!library.failure.empty()) {
    compiled.error = library.failure;
    return compiled;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed because a string_view need not end in NUL. PCRE2_MATCH_INVALID_UTF lets a
  // link with broken UTF-8 be searched instead of ending the match with an error.
  pcre2_code* code =
      library.compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    compiled.error = errorText(error) + " at offset " + std::to_string(offset);
    return compiled;
  }
  // The JIT: a hostile link that takes the interpreter some 30 ms to give up on takes it
  // 0.05 ms, and compiling 50 expressions with it cost no more than without (1.8 ms against
  // 2 ms, measured in one process each). Where executable memory is refused the interpreter
  // runs, under the same limits.
  library.jitCompile(code, PCRE2_JIT_COMPLETE);
  compiled.code.reset(code);
  return compiled;
}

// Held while the cache below, or what it holds, is used.
std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Each expression compiled once per process, when a rule first reaches it.
Compiled& compiledExpression(std::string_view expression) {
  // Failed compilations are stored too, which is what makes `told` last. Map nodes do not move, so
  // a returned reference survives later insertions; std::less<> allows lookup without building a
  // string.
  static std::map<std::string, Compiled, std::less<>> cache;
  auto found = cache.find(expression);
  if (found == cache.end()) {
    found = cache.emplace(std::string(expression), compileExpression(expression)).first;
  }
  return found->second;
}

}  // namespace

std::string requiredLiteral(std::string_view expression) {
  // Inline options ("(?i)"), and escapes that stand for other characters ("\x41", "\Q"),
  // would make the text read here differ from what the expression takes.
  for (std::size_t at = expression.find("(?"); at != std::string_view::npos;
       at = expression.find("(?", at + 2)) {
    if (at + 2 >= expression.size() || expression[at + 2] != ':') return {};
  }
  std::string longest;
  std::string run;
  const auto endRun = [&] {
    if (run.size() > longest.size()) longest = run;
    run.clear();
  };
  int depth = 0;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '\\') {
      if (i + 1 == expression.size()) return {};
      const char next = expression[++i];
      const bool letterOrDigit = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                                 (next >= '0' && next <= '9');
      if (!letterOrDigit) {
        if (depth == 0) run += next;
        continue;
      }
      // Classes of characters and assertions break a run; any other letter may stand for a
      // character of its own.
      if (std::string_view("dDwWsSbBhHvVRAzZG").find(next) == std::string_view::npos) return {};
      endRun();
      continue;
    }
    if (c == '[') {
      // A class: skipped whole, "]" first or escaped inside it included.
      endRun();
      ++i;
      if (i < expression.size() && expression[i] == '^') ++i;
      if (i < expression.size() && expression[i] == ']') ++i;
      while (i < expression.size() && expression[i] != ']') {
        if (expression[i] == '\\') {
          ++i;
        } else if (expression.substr(i, 2) == "[:") {
          // "[:alpha:]" inside a class: its "]" does not end the class.
          const auto close = expression.find(":]", i + 2);
          if (close == std::string_view::npos) return {};
          i = close + 1;
        }
        ++i;
      }
      if (i >= expression.size()) return {};
      continue;
    }
    if (c == '(') {
      endRun();
      ++depth;
      continue;
    }
    if (c == ')') {
      endRun();
      if (--depth < 0) return {};
      continue;
    }
    if (c == '|') {
      // An alternative at the top takes none of the other's text.
      if (depth == 0) return {};
      continue;
    }
    if (depth > 0) continue;
    if (c == '*' || c == '?' || c == '{') {
      // The atom before may be absent: it leaves the run, all bytes of its character.
      while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80) {
        run.pop_back();
      }
      if (!run.empty()) run.pop_back();
      endRun();
      if (c == '{') {
        // Only digits and commas make "{...}" a repetition; anything else there ("{8|") is
        // read by the library as text, where an alternative or a group may hide.
        const auto close = expression.find('}', i);
        if (close == std::string_view::npos ||
            expression.substr(i + 1, close - i - 1).find_first_not_of("0123456789, ") !=
                std::string_view::npos) {
          return {};
        }
        i = close;
      }
      continue;
    }
    if (c == '+' || c == '.' || c == '^' || c == '$') {
      endRun();
      continue;
    }
    run += c;
  }
  endRun();
  return longest;
}

namespace {

// Where each group of the expression matched in `link` (an unset group as npos), or none when
// it does not match. A hostile link stops at the match context's limits.
using Groups = std::vector<std::pair<std::size_t, std::size_t>>;

std::optional<Groups> regexSearch(std::string_view expression, std::string_view link) {
  // Most expressions of a configuration do not match a given link, and most name a text that
  // any link they match holds: without it, no need to load the library or compile.
  if (const std::string literal = requiredLiteral(expression);
      !literal.empty() && link.find(literal) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::lock_guard lock(cacheMutex());
  Compiled& compiled = compiledExpression(expression);
  if (!compiled.code) {
    if (!compiled.told) {
      Log::shared().log(
          "Leaving out the pattern \"re:" + std::string(expression) + "\": " + compiled.error,
          Log::Level::warning);
      compiled.told = true;
    }
    return std::nullopt;
  }
  const Pcre2& library = pcre2();
  pcre2_match_data* data = library.matchDataCreate(compiled.code.get(), nullptr);
  if (data == nullptr) return std::nullopt;
  const int result = library.match(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>(link.data()),
                                   link.size(), 0, 0, data, library.context);
  std::optional<Groups> groups;
  if (result >= 0) {
    groups.emplace();
    // A result of 0 means the vector was too small for every group; it is sized from the
    // pattern, so that does not happen, but the groups it holds are still right.
    const std::size_t count = result == 0 ? 1 : static_cast<std::size_t>(result);
    const PCRE2_SIZE* offsets = library.ovector(data);
    for (std::size_t i = 0; i < count; ++i) {
      groups->emplace_back(offsets[2 * i], offsets[2 * i + 1]);
    }
  } else if (result != PCRE2_ERROR_NOMATCH) {
    Log::shared().log("The pattern \"re:" + std::string(expression) +
                          "\" gave up on a link: " + errorText(result),
                      Log::Level::warning);
  }
  library.matchDataFree(data);
  return groups;
}

}  // namespace

bool globMatches(std::string_view glob, std::string_view text, char stop, bool caseless) {
  // Iterative, with one point to return to: linear in practice, never exponential.
  std::size_t g = 0;
  std::size_t t = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, otherwise a '*' in the text would use up the star as a
    // plain character.
    if (g < glob.size() && glob[g] == '*') {
      starAt = g++;
      resumeAt = t;
      continue;
    }
    if (g < glob.size() && (caseless ? lower(glob[g]) == lower(text[t]) : glob[g] == text[t])) {
      ++g;
      ++t;
      continue;
    }
    // Let the last star take one more character, unless that is one it may not cross.
    if (starAt == std::string_view::npos || (stop != '\0' && text[resumeAt] == stop)) {
      return false;
    }
    // With "a*c" and "abcc" the star first takes "b" and 'c' matches, but text is left over. The
    // star then takes "bc" and the last 'c' completes the match.
    g = starAt + 1;
    t = ++resumeAt;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // Leftover stars stand for nothing, so "a*" matches "a"; any other leftover means the text ended
  // too early.
  return g == glob.size();
}

bool matches(std::string_view pattern, std::string_view link) {
  if (pattern.starts_with(kRegexPrefix)) return regexSearch(pattern.substr(3), link).has_value();
  if (problem(pattern)) return false;
  return globLinkMatches(pattern, link);
}

std::optional<std::string> substitute(std::string_view pattern, std::string_view link,
                                      std::string_view replacement) {
  if (!pattern.starts_with(kRegexPrefix)) {
    if (!matches(pattern, link)) return std::nullopt;
    return std::string(replacement);
  }
  const auto groups = regexSearch(pattern.substr(3), link);
  if (!groups) return std::nullopt;
  std::string result;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 == replacement.size()) {
      result += c;
      continue;
    }
    const char next = replacement[++i];
    if (next == '$') {
      result += '$';
    } else if (next >= '0' && next <= '9') {
      const auto group = static_cast<std::size_t>(next - '0');
      if (group < groups->size() && (*groups)[group].first != PCRE2_UNSET) {
        const auto [start, end] = (*groups)[group];
        result.append(link.substr(start, end - start));
      }
    } else {
      result += c;
      result += next;
    }
  }
  return result;
}

std::optional<std::size_t> groupCount(std::string_view pattern) {
  if (!pattern.starts_with(kRegexPrefix)) return 0;
  const std::lock_guard lock(cacheMutex());
  const Compiled& compiled = compiledExpression(pattern.substr(3));
  if (!compiled.code) return std::nullopt;
  std::uint32_t count = 0;
  pcre2().patternInfo(compiled.code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

std::optional<std::string> problem(std::string_view pattern) {
  if (pattern.starts_with(kRegexPrefix)) {
    const std::string_view expression = pattern.substr(3);
    if (expression.empty()) return "the regular expression is empty";
    const std::lock_guard lock(cacheMutex());
    const Compiled& compiled = compiledExpression(expression);
    if (!compiled.code) return "the regular expression does not compile: " + compiled.error;
    return std::nullopt;
  }
  if (pattern.empty()) return "the pattern is empty";
  if (pattern.find("://") != std::string_view::npos) {
    return "a pattern names the host and path without the scheme (\"example.com/path/*\")";
  }
  for (const char c : pattern) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return "a pattern has no spaces or control characters";
    }
  }
  const std::string_view host = pattern.substr(0, pattern.find('/'));
  if (host.empty()) return "the pattern has no host before its path";
  if (host.find_first_of("?#") != std::string_view::npos) {
    return "the query and fragment of a link are not compared; leave them out of the pattern";
  }
  return std::nullopt;
}

}  // namespace corvane::linkpattern
