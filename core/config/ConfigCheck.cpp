/*
 * Checks a configuration file without applying it and turns each problem into a diagnostic with a
 * severity, a position and a message. Checker::run reads the bytes, tests their encoding, parses
 * them and then walks the document from the root keys down to each entry, rule and rewrite; a
 * failure in an early stage ends the run, since later stages need its result. The methods share
 * one list of diagnostics, which is sorted into file order at the end. Values are read without a
 * null test once checkType has confirmed their type, so type checks must stay ahead of value
 * checks. Besides the checker, formatDiagnostic renders one result as text, and placeOfLine parses
 * a text by itself to tell which table and key a line belongs to.
 */
#include "config/ConfigCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "Paths.h"
#include "config/Config.h"
#include "config/SystemConfig.h"
#include "config/TOMLParser.h"
#include "desktop/Applications.h"
#include "routing/BrowserProfile.h"
#include "url/LinkPattern.h"
#include "url/LinkRewriter.h"

#include "config/TOMLDocument.h"

namespace corvane {

namespace {

using Severity = ConfigDiagnostic::Severity;

// The value type a key asks for. `browsers` serves for `rules` and `rewrites` as well: checkType
// tests only that the value is an array, and the check of each section then tests that its
// elements are tables.
enum class Expected { string, boolean, integer, strings, browsers };

struct KnownKey {
  std::string_view name;
  Expected type;
};

// The array size must equal the number of rows. Too many rows fail to compile, while too few leave
// a row with an empty name, which would then take part in the look-ups and the suggestions.
constexpr std::array<KnownKey, 13> kRootKeys{{
    {"browsers", Expected::browsers},
    {"rules", Expected::browsers},
    {"rewrites", Expected::browsers},
    {"useOnlyRunningBrowsers", Expected::boolean},
    {"stripTrackingAttributes", Expected::boolean},
    {"stripListedTrackingParameters", Expected::boolean},
    {"unwrapRedirects", Expected::boolean},
    {"expandShortenURLs", Expected::boolean},
    {"pinningSeconds", Expected::integer},
    {"logLevel", Expected::string},
    {"locked", Expected::strings},
    {"historyDays", Expected::integer},
    {"useLastBrowser", Expected::boolean},
}};

// Names as they are written in the file, so `default` and `private` stand here for the fields
// isDefault and privateWindow of Browser.
constexpr std::array<KnownKey, 11> kBrowserKeys{{
    {"name", Expected::string},
    {"shortcut", Expected::string},
    {"domains", Expected::strings},
    {"urls", Expected::strings},
    {"apps", Expected::strings},
    {"default", Expected::boolean},
    {"hidden", Expected::boolean},
    {"arguments", Expected::strings},
    {"profile", Expected::string},
    {"private", Expected::boolean},
    {"workspaces", Expected::strings},
}};

// `from` is to a rule what `apps` is to an entry; checkClaim treats the two alike. Each key is
// optional here, and checkRules decides which combinations make a rule.
constexpr std::array<KnownKey, 9> kRuleKeys{{
    {"from", Expected::strings},
    {"workspaces", Expected::strings},
    {"urls", Expected::strings},
    {"domains", Expected::strings},
    {"browser", Expected::string},
    {"profile", Expected::string},
    {"ask", Expected::boolean},
    {"private", Expected::boolean},
    {"arguments", Expected::strings},
}};

// checkRewrites demands each key of this table, so a key added here becomes mandatory in every
// rewrite.
constexpr std::array<KnownKey, 2> kRewriteKeys{{
    {"match", Expected::string},
    {"replace", Expected::string},
}};

// Compared exactly, so "Debug" is unknown; the suggestion ignores case and then finds `debug` at
// distance 0.
constexpr std::array<std::string_view, 7> kLogLevels{"trace",   "debug", "info",    "notice",
                                                     "warning", "error", "critical"};

// The words that follow "expected" in a type error, article included. The switch has no default,
// so a compiler that warns about unhandled enumerators points here when Expected grows.
std::string_view expectedName(Expected type) {
  switch (type) {
    case Expected::string:
      return "a string";
    case Expected::boolean:
      return "a bool";
    case Expected::integer:
      return "an integer";
    case Expected::strings:
      return "an array of strings";
    case Expected::browsers:
      return "an array of tables";
  }
  // Reached only with a value outside the enumerators; without it the function could end without
  // returning.
  return "";
}

std::string backticked(std::string_view text) {
  return "`" + std::string(text) + "`";
}

// The sizes are compared first because this form of std::equal reads as many characters from `b`
// as `a` has. The casts to unsigned char are needed since std::tolower is undefined for negative
// values other than EOF.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The number of single-byte insertions, deletions and replacements that turn `a` into `b`,
// ignoring case. One row of the usual table is enough: before pass i, row[j] holds the distance
// from the first i - 1 bytes of `a` to the first j bytes of `b`. "domain" to "domains" gives 1;
// two swapped letters count as two edits.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  // From an empty prefix of `a`, the first j bytes of `b` take j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value for j - 1, which the loop is about to overwrite but a
    // replacement still needs.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // In order: drop the byte of `a`, insert the byte of `b`, or pair the two, which is free
      // when they are equal. row[j] still belongs to the previous pass here, while row[j - 1] is
      // already of this one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

/// The known name closest to `word`, when it is close enough to be a slip of the keyboard:
/// letters compare without case, since a key with another case is a common mistake.
template <typename Names>
std::optional<std::string_view> nearest(std::string_view word, const Names& names) {
  std::optional<std::string_view> best;
  // One more than the largest distance accepted, as the test below is strict. A word of up to five
  // bytes may differ by 1, as 5 / 3 is 1; one of nine bytes may differ by 3.
  std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
  for (const std::string_view name : names) {
    const std::size_t distance = editDistance(word, name);
    // Being strict, it keeps the earlier name on a tie, so the order of the tables above decides
    // between equally close names.
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

// Gives `nearest` and the exact look-up a plain list of names. The views point at the string
// literals of the tables, so they stay valid after the array is gone.
template <std::size_t N>
std::array<std::string_view, N> namesOf(const std::array<KnownKey, N>& keys) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = keys[i].name;
  return names;
}

// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10: "é" is the
// two bytes C3 A9 and counts as 1. It relies on valid UTF-8, which run() has established before a
// shortcut is measured. A letter with a separate combining accent counts as 2.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

/// Why a domain rule can never match a link's host (which the rule must be part of), or none.
std::optional<std::string> unmatchableDomain(std::string_view domain) {
  if (domain.empty()) return std::string("an empty domain rule matches no link");
  if (domain.find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::string("a host never contains spaces");
  }
  std::string lower(domain);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("://") != std::string::npos || lower.starts_with("http:") ||
      lower.starts_with("https:")) {
    return std::string("the rule is compared with the host alone, so a scheme never matches");
  }
  if (domain.find_first_of("/?#") != std::string_view::npos) {
    return std::string("the rule is compared with the host alone, so a path never matches");
  }
  return std::nullopt;
}

// Serves one check: finish() moves the diagnostics out, so run() is called once per object. It
// keeps references to the applications and the context, which must therefore outlive it.
class Checker {
 public:
  Checker(std::filesystem::path file, const Applications& applications,
          const ConfigCheckContext& context)
      : file_(std::move(file)), applications_(applications), context_(context) {}

  // Each stage returns through finish() as soon as it fails, with what was found so far. A file
  // that cannot be read, has a bad encoding or does not parse thus yields a single error, because
  // there is no document to examine further.
  std::vector<ConfigDiagnostic> run() {
    std::error_code error;
    const std::optional<std::string> bytes = readWholeFile(file_, &error);
    if (!bytes) {
      add(Severity::error, {}, "cannot read the file: " + error.message());
      return finish();
    }
    // The two byte checks come before the parser, so their own descriptions and positions are what
    // the user sees for such input. Later code may also count characters on the strength of the
    // first one.
    if (const auto invalid = firstInvalidUTF8(*bytes)) {
      add(Severity::error, invalid->position, invalid->description());
      return finish();
    }
    if (const auto stray = firstNonASCIIOutsideStrings(*bytes)) {
      add(Severity::error, stray->position, stray->description());
      return finish();
    }
    toml::table root;
    try {
      root = toml::parse(*bytes, file_.string());
    } catch (const toml::parse_error& parseError) {
      add(Severity::error, at(parseError.source()), std::string(parseError.description()));
      return finish();
    }
    checkRoot(root);
    return finish();
  }

 private:
  // Takes the start of the region, so a diagnostic about a value points at its first character,
  // and one about a table at where the table begins.
  static SourcePosition at(const toml::source_region& source) {
    return {static_cast<int>(source.begin.line), static_cast<int>(source.begin.column)};
  }

  // Callers pass an empty position for a problem of the whole file, such as a missing `browsers`
  // key.
  void add(Severity severity, SourcePosition position, std::string message) {
    diagnostics_.push_back({file_, position.line, position.column, severity, std::move(message)});
  }

  std::vector<ConfigDiagnostic> finish() {
    // File order; a problem of the whole file (no position) comes first.
    std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                     [](const ConfigDiagnostic& a, const ConfigDiagnostic& b) {
                       // Pairs compare the line first and the column only on equal lines, so 3:9
                       // comes before 4:1.
                       return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                     });
    // A member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(diagnostics_);
  }

  // Unknown keys are warnings, since the rest of the file still works without them. Names are
  // matched with case, so "Domains" is unknown, but the suggestion then offers `domains`. `where`
  // is either empty or starts with a space, as it is appended directly to the quoted key.
  template <std::size_t N>
  void warnUnknownKeys(const toml::table& table, const std::array<KnownKey, N>& known,
                       std::string_view where) {
    const auto names = namesOf(known);
    for (const auto& [key, node] : table) {
      const std::string_view name = key.str();
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      std::string message = "unknown key " + backticked(name) + std::string(where) + ", ignored";
      if (const auto suggestion = nearest(name, names)) {
        message += "; did you mean " + backticked(*suggestion) + "?";
      }
      add(Severity::warning, at(key.source()), std::move(message));
    }
  }

  /// An error unless `node` has the type the key asks for; true when it has.
  bool checkType(const toml::node& node, Expected type, const std::string& path) {
    bool matches = false;
    switch (type) {
      case Expected::string:
        matches = node.is_string();
        break;
      case Expected::boolean:
        matches = node.is_boolean();
        break;
      case Expected::integer:
        matches = node.is_integer();
        break;
      // Only the outer shape is tested for both. The elements of a string list are checked below;
      // those of an array of tables are left to checkBrowsers, checkRules and checkRewrites.
      case Expected::browsers:
      case Expected::strings:
        matches = node.is_array();
        break;
    }
    if (!matches) {
      add(Severity::error, at(node.source()),
          "expected " + std::string(expectedName(type)) + " for the key " + backticked(path) +
              ", but found a " + std::string(tomlTypeName(node.type())) + " instead");
      return false;
    }
    if (type != Expected::strings) return true;
    // The loop goes on after a wrong element, so a list with two numbers in it gives two errors,
    // each at its own place. An empty list passes.
    bool all = true;
    const auto& array = *node.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const toml::node& element = *array.get(i);
      if (element.is_string()) continue;
      add(Severity::error, at(element.source()),
          "expected a string for " + backticked(path + "[" + std::to_string(i) + "]") +
              ", but found a " + std::string(tomlTypeName(element.type())) + " instead");
      all = false;
    }
    return all;
  }

  // Every known root key is type-checked first; the sections are then examined in an order of
  // their own. A wrong type in one key does not stop the checks of the others.
  void checkRoot(const toml::table& root) {
    warnUnknownKeys(root, kRootKeys, "");
    for (const auto& known : kRootKeys) {
      const toml::node* node = root.get(known.name);
      if (node == nullptr) continue;
      // The type error is already recorded, and the calls below read the node as its expected
      // type, so they must not run after a failure.
      if (!checkType(*node, known.type, std::string(known.name))) continue;
      if (known.name == "logLevel") checkLogLevel(*node);
      if (known.name == "locked") checkLocked(*node->as_array());
      checkNotLocked(known.name, *node);
    }
    const toml::node* browsers = root.get("browsers");
    // Beside an organisation's file the user's needs no entries, and the organisation's file
    // may hold settings and rules alone.
    if (browsers == nullptr && !context_.organisation && context_.beside == nullptr) {
      add(Severity::error, {}, "the required key `browsers` is missing");
      // Ends the root check here, so `rules` and `rewrites` are not examined in a file that lacks
      // its required entries.
      return;
    }
    if (browsers != nullptr) {
      // Tested again because the loop above reports a `browsers` of the wrong type but does not
      // leave the function.
      if (const auto* array = browsers->as_array()) checkBrowsers(*array);
    }
    if (const toml::node* rules = root.get("rules"); rules != nullptr && rules->is_array()) {
      // The entries go along because a rule names its browser by an entry's `name`; null means
      // this file has none to offer.
      checkRules(*rules->as_array(), browsers != nullptr ? browsers->as_array() : nullptr);
    }
    if (const toml::node* rewrites = root.get("rewrites");
        rewrites != nullptr && rewrites->is_array()) {
      checkRewrites(*rewrites->as_array());
    }
  }

  /// The names of `locked`, in the organisation's file; elsewhere the key does nothing.
  void checkLocked(const toml::array& names) {
    if (!context_.organisation) {
      add(Severity::warning, at(names.source()),
          "`locked` is read only in the organisation's configuration (corvane/corvane.toml in "
          "$XDG_CONFIG_DIRS): here it locks nothing");
      return;
    }
    for (const toml::node& element : names) {
      // Each element is a string here: checkRoot calls this only after checkType accepted the
      // whole list.
      const std::string& name = element.as_string()->get();
      const auto& lockable = lockableKeys();
      if (std::find(lockable.begin(), lockable.end(), name) != lockable.end()) continue;
      std::string message = "`locked` names " + backticked(name) + ", which is no key it locks";
      if (const auto suggestion = nearest(name, lockable)) {
        message += "; did you mean " + backticked(*suggestion) + "?";
      }
      add(Severity::warning, at(element.source()), std::move(message));
    }
  }

  /// A key of the user's file that the organisation locks: its value is ignored.
  void checkNotLocked(std::string_view key, const toml::node& node) {
    // Without an organisation's file beside the checked one there is nothing that could lock a
    // key.
    if (context_.beside == nullptr) return;
    const auto& locked = context_.beside->config.locked;
    if (!locked || std::find(locked->begin(), locked->end(), key) == locked->end()) return;
    add(Severity::warning, at(node.source()),
        backticked(key) + " is locked by the organisation's configuration " +
            context_.beside->file.string() + ": this value is ignored");
  }

  void checkRewrites(const toml::array& rewrites) {
    for (std::size_t i = 0; i < rewrites.size(); ++i) {
      const toml::node& element = *rewrites.get(i);
      const auto* table = element.as_table();
      const std::string path = "rewrites[" + std::to_string(i) + "]";
      if (table == nullptr) {
        add(Severity::error, at(element.source()),
            "expected a table for a rewrite, but found a " +
                std::string(tomlTypeName(element.type())) + " instead");
        continue;
      }
      warnUnknownKeys(*table, kRewriteKeys, " in a rewrite");
      bool complete = true;
      // Both keys are examined even when the first fails, so an empty rewrite gets two errors at
      // once. A missing key has no position of its own, so the error points at the table.
      for (const auto& known : kRewriteKeys) {
        const toml::node* node = table->get(known.name);
        if (node == nullptr) {
          add(Severity::error, at(table->source()),
              backticked(path) + " has no " + backticked(known.name) +
                  ": a rewrite needs the links it takes and what they become");
          complete = false;
        } else if (!checkType(*node, known.type, path + "." + std::string(known.name))) {
          complete = false;
        }
      }
      // From here on both nodes exist and are strings, which the unchecked reads below depend on.
      if (!complete) continue;
      const toml::node& match = *table->get("match");
      const toml::node& replace = *table->get("replace");
      const std::string& pattern = match.as_string()->get();
      // At run time such a rewrite is left out and the link goes on unchanged.
      if (const auto why = linkpattern::problem(pattern)) {
        add(Severity::error, at(match.source()),
            "the link pattern " + backticked(pattern) + " is not one: " + *why);
      } else if (const auto problem =
                     rewriting::rewriteProblem(pattern, replace.as_string()->get())) {
        add(Severity::error, at(replace.source()), backticked(path) + " cannot work: " + *problem);
      }
    }
  }

  // First collects the names a rule may refer to, then checks each rule on its own. A rule with
  // wrong types is dropped after its type errors, while one without a condition is still checked
  // for its outcome, so both mistakes show in one run.
  void checkRules(const toml::array& rules, const toml::array* browsers) {
    // The entries a rule may name: by name, and the profiles each name has; beside the
    // organisation's file, its entries too.
    std::map<std::string, std::vector<std::string>> entries;
    if (context_.beside != nullptr) {
      for (const Browser& entry : context_.beside->config.browsers) {
        // operator[] creates the name even when the entry has no profile; an empty list thus means
        // a known entry without profiles, and a missing key an unknown name. Several entries of
        // one name add their profiles to the same list.
        auto& profiles = entries[entry.name];
        if (entry.profile) profiles.push_back(*entry.profile);
      }
    }
    if (browsers != nullptr) {
      for (const toml::node& element : *browsers) {
        const auto* table = element.as_table();
        if (table == nullptr) continue;
        const auto* name = table->get_as<std::string>("name");
        // Null for a missing name and for one that is not a string; checkBrowsers has reported
        // either already.
        if (name == nullptr) continue;
        auto& profiles = entries[name->get()];
        if (const auto* profile = table->get_as<std::string>("profile")) {
          profiles.push_back(profile->get());
        }
      }
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const toml::node& element = *rules.get(i);
      const auto* table = element.as_table();
      const std::string path = "rules[" + std::to_string(i) + "]";
      if (table == nullptr) {
        add(Severity::error, at(element.source()),
            "expected a table for a rule, but found a " +
                std::string(tomlTypeName(element.type())) + " instead");
        continue;
      }
      warnUnknownKeys(*table, kRuleKeys, " in a rule");
      bool typesOk = true;
      for (const auto& known : kRuleKeys) {
        if (const toml::node* node = table->get(known.name)) {
          // checkType stands on the left of && so that it runs for every key present; the other
          // way round, the first failure would silence the rest.
          typesOk = checkType(*node, known.type, path + "." + std::string(known.name)) && typesOk;
        }
      }
      if (!typesOk) continue;
      if (!table->contains("from") && !table->contains("urls") && !table->contains("domains") &&
          !table->contains("workspaces")) {
        add(Severity::error, at(table->source()),
            backticked(path) + " has no condition: give `from`, `urls`, `domains` or `workspaces`");
      }
      const toml::node* browser = table->get("browser");
      // An absent `ask` and `ask = false` are treated alike: neither counts as an outcome.
      const bool asks = table->get_as<bool>("ask") != nullptr && table->get_as<bool>("ask")->get();
      // Of the four combinations, `ask = true` without a browser needs no further check and falls
      // through all branches.
      if (browser == nullptr && !asks) {
        add(Severity::error, at(table->source()),
            backticked(path) + " says neither which `browser` opens the link nor `ask = true`");
      } else if (browser != nullptr && asks) {
        add(Severity::warning, at(browser->source()),
            backticked(path) + " asks, so its `browser` is never used");
      } else if (browser != nullptr) {
        checkRuleBrowser(*table, *browser, entries);
      }
      checkConditions(*table);
    }
  }

  // Looks up the rule's browser among the collected entries, then its profile among that name's
  // profiles. With an entry "firefox" whose only profile is "Work", a rule asking for "Home" is an
  // error, while a rule without `profile` passes.
  void checkRuleBrowser(const toml::table& rule, const toml::node& browser,
                        const std::map<std::string, std::vector<std::string>>& entries) {
    const std::string& name = browser.as_string()->get();
    const auto entry = entries.find(name);
    // Must precede the general case below, which would make the same finding an error.
    if (entry == entries.end() && context_.organisation) {
      // A user's own entry may answer it: the rule then works for those users alone.
      add(Severity::warning, at(browser.source()),
          "the rule's browser " + backticked(name) +
              " is no entry's `name` in this file's `browsers`: the rule decides only for users "
              "whose own file has such an entry");
      return;
    }
    if (entry == entries.end()) {
      add(Severity::error, at(browser.source()),
          "the rule's browser " + backticked(name) + " is no entry's `name` in `browsers`");
      return;
    }
    if (const auto* profile = rule.get_as<std::string>("profile")) {
      const auto& profiles = entry->second;
      if (std::find(profiles.begin(), profiles.end(), profile->get()) == profiles.end()) {
        add(Severity::error, at(profile->source()),
            "no entry " + backticked(name) + " has the profile " + backticked(profile->get()));
      }
    }
  }

  // The conditions of a rule, as the same keys of an entry are checked.
  void checkConditions(const toml::table& table) {
    // `workspaces` is absent, so its values get no check beyond their type. The callers have
    // confirmed that these keys hold lists of strings, hence the unchecked reads.
    for (const std::string_view key : {"domains", "urls", "from"}) {
      if (const toml::node* node = table.get(key)) {
        for (const toml::node& element : *node->as_array()) checkClaim(key, element);
      }
    }
  }

  /// One value of `domains`, `urls`, or `apps` (`from` in a rule).
  void checkClaim(std::string_view key, const toml::node& element) {
    const std::string& value = element.as_string()->get();
    if (key == "domains") {
      if (const auto why = unmatchableDomain(value)) {
        add(Severity::warning, at(element.source()),
            "the domain rule " + backticked(value) + " can never match: " + *why);
      }
    } else if (key == "urls") {
      // At run time such a pattern is left out; here it is an error, found before a link is
      // routed past it.
      if (const auto why = linkpattern::problem(value)) {
        add(Severity::error, at(element.source()),
            "the link pattern " + backticked(value) + " is not one: " + *why);
      }
    } else if (value.empty()) {
      add(Severity::warning, at(element.source()),
          "an empty application rule names no application");
    } else if (const auto why = unknownApplication(value)) {
      add(Severity::warning, at(element.source()), *why);
    }
  }

  void checkLogLevel(const toml::node& node) {
    const std::string& level = node.as_string()->get();
    if (std::find(kLogLevels.begin(), kLogLevels.end(), level) != kLogLevels.end()) return;
    std::string message = "unknown log level " + backticked(level) + ", debug is used instead";
    if (const auto suggestion = nearest(level, kLogLevels)) {
      message += "; did you mean " + backticked(*suggestion) + "?";
    }
    add(Severity::warning, at(node.source()), std::move(message));
  }

  // Walks the entries in file order with one shortcut map for all of them, so that a clash is
  // reported at the later entry and names the earlier one.
  void checkBrowsers(const toml::array& browsers) {
    // Shortcut, lower-cased as the picker compares keys, to the browser that has it first.
    std::map<std::string, ShortcutHolder> shortcuts;
    for (std::size_t i = 0; i < browsers.size(); ++i) {
      const toml::node& element = *browsers.get(i);
      const auto* table = element.as_table();
      if (table == nullptr) {
        add(Severity::error, at(element.source()),
            "expected a table for a browser, but found a " +
                std::string(tomlTypeName(element.type())) + " instead");
        continue;
      }
      checkBrowser(*table, "browsers[" + std::to_string(i) + "]", shortcuts);
    }
  }

  /// The browser that has a shortcut first, where, and whether it is installed.
  struct ShortcutHolder {
    std::string browser;
    SourcePosition position;
    bool installed;
  };

  // The name may be missing or of the wrong type and the shortcut is still checked; the desktop
  // entry, the profile and the claims need a fully typed entry and come after the early return.
  void checkBrowser(const toml::table& table, const std::string& path,
                    std::map<std::string, ShortcutHolder>& shortcuts) {
    warnUnknownKeys(table, kBrowserKeys, " in a browser");
    bool typesOk = true;
    for (const auto& known : kBrowserKeys) {
      if (const toml::node* node = table.get(known.name)) {
        typesOk = checkType(*node, known.type, path + "." + std::string(known.name)) && typesOk;
      }
    }
    const toml::node* nameNode = table.get("name");
    if (nameNode == nullptr) {
      add(Severity::error, at(table.source()),
          "the required key " + backticked(path + ".name") + " is missing");
    }
    Browser browser;
    // Without a usable name the path stands in, so a shortcut message can still say which entry it
    // means, for example `browsers[2]`.
    browser.name =
        nameNode != nullptr && nameNode->is_string() ? nameNode->as_string()->get() : path;
    const bool installed =
        nameNode != nullptr && nameNode->is_string() && browser.isInstalled(applications_);
    // A shortcut taken twice is a mistake whether or not the browser is installed today, or
    // its entry has errors: the clash shows the day both are offered.
    if (const toml::node* shortcut = table.get("shortcut");
        shortcut != nullptr && shortcut->is_string()) {
      checkShortcut(browser.name, installed, *shortcut, shortcuts);
    }
    // A name of the wrong type has cleared typesOk, so past this line the name is a string and
    // each known key present has its type.
    if (nameNode == nullptr || !typesOk) return;

    if (!installed) {
      const auto reason = applications_.unusableReason(browser.name);
      add(Severity::warning, at(nameNode->source()),
          "no usable desktop entry " + backticked(browser.appFileName()) + " is installed" +
              (reason ? " (" + *reason + ")" : std::string()) +
              ": links for this browser go to the next rule or the picker");
    }
    // Skipped for a browser that is not installed: the warning above already covers the entry.
    // Only the name and the profile are filled in before selectProfile is asked.
    if (const toml::node* profile = table.get("profile"); profile != nullptr && installed) {
      browser.profile = profile->as_string()->get();
      if (auto problem = selectProfile(browser, applications_).problem) {
        add(Severity::warning, at(profile->source()), *problem);
      }
    }
    for (const std::string_view key : {"domains", "urls", "apps"}) {
      if (const toml::node* node = table.get(key)) {
        for (const toml::node& element : *node->as_array()) checkClaim(key, element);
      }
    }
  }

  /// Why `rule` names no installed application, when it does not. A rule is compared with
  /// the name the agent records: the desktop entry's display name, or, for an application
  /// without an entry, its window class or app id, which no check can know in advance.
  std::optional<std::string> unknownApplication(const std::string& rule) {
    // The list is fetched on the first application rule and kept for the rest of the run, so a
    // file without such rules never asks for it.
    if (!installed_) installed_ = applications_.installedApplications();
    // A desktop id is what users know from the file system, with or without its ".desktop".
    std::string_view id = rule;
    // 8 is the length of ".desktop": "firefox-esr.desktop" and "firefox-esr" both look for the id
    // "firefox-esr".
    if (id.ends_with(".desktop")) id.remove_suffix(8);
    const InstalledApplication* byId = nullptr;
    const InstalledApplication* byNameInAnotherCase = nullptr;
    for (const InstalledApplication& application : *installed_) {
      // An exact name ends the search even if a near match was noted before, so the two pointers
      // matter only when the whole list has no such name.
      if (application.name == rule) return std::nullopt;
      if (byId == nullptr && equalIgnoringCase(application.desktopId, id)) byId = &application;
      if (byNameInAnotherCase == nullptr && equalIgnoringCase(application.name, rule)) {
        byNameInAnotherCase = &application;
      }
    }
    std::string why = "no installed application is named " + backticked(rule);
    // A match by id is preferred over one by name in another case when both exist. The pointers
    // refer to elements of installed_, which does not change during this call.
    if (byId != nullptr) {
      return why + "; the desktop entry " + backticked(byId->desktopId) +
             " is recorded by its name: did you mean " + backticked(byId->name) + "?";
    }
    if (byNameInAnotherCase != nullptr) {
      return why + "; names are compared exactly: did you mean " +
             backticked(byNameInAnotherCase->name) + "?";
    }
    return why + " (an application without a desktop entry is recorded by its window class)";
  }

  void checkShortcut(const std::string& browser, bool installed, const toml::node& node,
                     std::map<std::string, ShortcutHolder>& shortcuts) {
    const std::string& shortcut = node.as_string()->get();
    const SourcePosition position = at(node.source());
    const std::size_t length = characterCount(shortcut);
    // Covers the empty shortcut (length 0) as well as longer ones. The return keeps them out of
    // the map, so they never clash with another entry.
    if (length != 1) {
      add(Severity::warning, position,
          "the shortcut " + backticked(shortcut) +
              " is not one character: the picker takes a single key, so it never picks " +
              backticked(browser));
      return;
    }
    // One byte means a single ASCII character here, since the text is valid UTF-8. There is no
    // return: the shortcut is still entered in the map, and "F" clashes with an earlier "f".
    if (shortcut.size() == 1 && std::isupper(static_cast<unsigned char>(shortcut[0]))) {
      const std::string lower(1, static_cast<char>(std::tolower(shortcut[0])));
      add(Severity::warning, position,
          "the upper-case shortcut " + backticked(shortcut) +
              " is reached only with Shift, which also pins the browser; did you mean " +
              backticked(lower) + "?");
    }
    std::string key = shortcut;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // emplace leaves an existing element untouched, so the first holder stays: with three entries
    // on "f", the second and the third both name the first.
    const auto [it, inserted] =
        shortcuts.emplace(key, ShortcutHolder{browser, position, installed});
    if (!inserted) {
      const ShortcutHolder& first = it->second;
      add(Severity::warning, position,
          "the shortcut " + backticked(shortcut) + " is already taken by " +
              backticked(first.browser) + " (line " + std::to_string(first.position.line) +
              "): the picker always picks that one" +
              (first.installed && installed ? "" : " once both are installed"));
    }
  }

  std::filesystem::path file_;
  const Applications& applications_;
  const ConfigCheckContext& context_;
  std::optional<std::vector<InstalledApplication>> installed_;  // asked for once, if needed
  std::vector<ConfigDiagnostic> diagnostics_;
};

}  // namespace

// The Checker lives only within this expression, so the references it holds to the arguments
// remain valid throughout.
std::vector<ConfigDiagnostic> checkConfigFile(const std::filesystem::path& file,
                                              const Applications& applications,
                                              const ConfigCheckContext& context) {
  return Checker(file, applications, context).run();
}

// With a position the text reads "corvane.toml:12:3: error: ...", without one "corvane.toml:
// error: ...". A line of 0 or less means that no position is known, and the column is then left
// out too.
std::string formatDiagnostic(const ConfigDiagnostic& diagnostic) {
  std::string text = diagnostic.file.string();
  if (diagnostic.line > 0) {
    text += ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column);
  }
  text += diagnostic.severity == Severity::error ? ": error: " : ": warning: ";
  text += diagnostic.message;
  return text;
}

// Finds the table whose header is the last at or before `line`, then the key whose value begins on
// that line. Text that does not parse gives an empty place, as does a line inside a table that is
// not one of the three arrays.
LinePlace placeOfLine(std::string_view text, int line) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return {};
  }
  // Compares the line where each value begins, so the later lines of an array written over several
  // lines give an empty string, as do blank lines and a table's header line.
  const auto keyOn = [line](const toml::table& table) {
    for (const auto& [key, node] : table) {
      if (node.source().begin.line == static_cast<toml::source_index>(line)) {
        return std::string(key.str());
      }
    }
    return std::string();
  };
  // A table of an array runs from its header to the next header of any table; the top-level
  // keys all come before the first header.
  std::optional<TablePlace> owner;
  toml::source_index ownerStart = 0;
  for (const TableArray array : {TableArray::browsers, TableArray::rules, TableArray::rewrites}) {
    const toml::array* tables = root[tableArrayKey(array)].as_array();
    if (!tables) continue;
    for (std::size_t i = 0; i < tables->size(); ++i) {
      const toml::table* table = (*tables)[i].as_table();
      if (!table) continue;
      const toml::source_index start = table->source().begin.line;
      // A start of 0 means the parser gave the table no position, so it cannot be placed.
      if (start == 0 || start > static_cast<toml::source_index>(line) || start < ownerStart) {
        continue;
      }
      owner = TablePlace{array, i};
      ownerStart = start;
    }
  }
  // Another table's header between the owner's and the line ends the owner's lines.
  for (const auto& [key, node] : root) {
    const toml::table* table = node.as_table();
    if (!table) continue;
    const toml::source_index start = table->source().begin.line;
    if (start > ownerStart && start <= static_cast<toml::source_index>(line)) return {};
  }
  // No header precedes the line, so it is among the top-level keys.
  if (!owner) return {std::nullopt, keyOn(root)};
  // The chain needs no null tests: the owner was recorded only after the same array and table were
  // found in this root.
  const toml::table& table =
      *root[tableArrayKey(owner->array)].as_array()->at(owner->index).as_table();
  return {owner, keyOn(table)};
}

}  // namespace corvane
