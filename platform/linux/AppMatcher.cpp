/*
 * Turns what a window or a process reveals into a list of desktop entries, strongest evidence
 * first. The constructor works out the program names of the entries once, in a list parallel to
 * them, and the const queries only read both. A window query tries the application id, then the
 * window classes through ever looser tests, and stops at the first test that names an entry;
 * failing those, it falls back to the process id. A process query compares names from /proc with
 * the stored program names. Both sides leave out interpreters and launchers, which would tie
 * unrelated applications together.
 */
#include "platform/linux/AppMatcher.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <variant>

#include "Paths.h"
#include "platform/linux/ExecLine.h"

namespace corvane::xdg {

namespace {

namespace fs = std::filesystem;

// Programs that run something else: their own name says nothing about the application.
constexpr std::array<std::string_view, 16> kWrappers = {
    "sh",   "bash", "dash", "zsh", "env",  "python",  "python3", "perl",
    "ruby", "node", "java", "gjs", "snap", "flatpak", "exec",    "nice"};

// The prefix test covers versioned interpreters such as "python3.12", which the table does not
// list; other names must match it exactly.
bool isWrapper(std::string_view name) {
  if (name.starts_with("python")) return true;
  return std::find(kWrappers.begin(), kWrappers.end(), name) != kWrappers.end();
}

// A path that ends in a slash gives an empty name, which programNames and processNames both drop.
std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Folds only ASCII letters, so the locale has no influence. The sizes are compared first because
// std::equal reads b as far as a reaches.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// An id without a dot gives an empty view, not the whole id: "org.example.Editor" gives "Editor",
// "editor" gives nothing.
std::string_view lastDotComponent(std::string_view id) {
  const auto dot = id.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : id.substr(dot + 1);
}

std::vector<std::string> programNames(const DesktopEntry& entry) {
  std::vector<std::string> names;
  auto add = [&names](std::string name) {
    if (!name.empty() && !isWrapper(name) &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  if (const auto tryExec = entry.value("TryExec")) add(baseName(*tryExec));
  if (const auto exec = entry.value("Exec")) {
    const auto parsed = ExecLine::parse(*exec);
    if (const auto* line = std::get_if<ExecLine>(&parsed)) {
      std::string program = baseName(line->program());
      // For "env LANG=C /opt/app/run" the loop passes over the assignment and takes "run". If no
      // word qualifies, the name stays "env" and `add` drops it as a wrapper.
      if (program == "env") {
        // env VAR=value ... program: the program is the first word that is no assignment.
        for (const std::string& word : line->literalArguments()) {
          if (word.find('=') == std::string::npos && !word.starts_with('-')) {
            program = baseName(word);
            break;
          }
        }
      }
      add(std::move(program));
    }
  }
  return names;
}

// The names a process goes by: its executable, its argv[0], and for an interpreter the script
// it runs (browsers are often started through wrapper scripts).
std::vector<std::string> processNames(pid_t pid) {
  std::vector<std::string> names;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code error;
  const fs::path exe = fs::read_symlink(proc / "exe", error);
  // The link cannot be read when the process has ended or access is denied; then only this name is
  // left out, and argv[0] may still serve.
  if (!error) {
    std::string name = baseName(exe.string());
    // Linux appends this to the link's target once the running file has been removed, as an
    // upgrade may do. Uncut, "editor (deleted)" would equal no program name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    names.push_back(std::move(name));
  }
  const std::string cmdline = readWholeFile(proc / "cmdline").value_or(std::string());
  std::vector<std::string_view> args;
  // The arguments are separated by NUL bytes, and the one at the end adds no empty word. The views
  // point into `cmdline`, which has to outlive `args`.
  for (std::string_view rest = cmdline; !rest.empty();) {
    const auto nul = rest.find('\0');
    args.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  if (!args.empty()) {
    names.push_back(baseName(args[0]));
    // Must be decided before the wrappers are erased below. For "python3 -u /opt/app/editor.py"
    // the option is passed over, "editor.py" is added, and "python3" then goes.
    const bool interpreted =
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return isWrapper(n); });
    if (interpreted) {
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].starts_with('-')) {
          names.push_back(baseName(args[i]));
          break;
        }
      }
    }
  }
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.empty() || isWrapper(n); }),
              names.end());
  return names;
}

MatchedApp toMatch(const DesktopEntry& entry) {
  return {entry.id, entry.name(), entry.value("Icon")};
}

}  // namespace

// programs_[i] belongs to entries_[i]; matchAllProcess relies on the shared index, so neither list
// may be reordered alone.
AppMatcher::AppMatcher(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) {
  programs_.reserve(entries_.size());
  for (const DesktopEntry& entry : entries_) programs_.push_back(programNames(entry));
}

AppMatcher AppMatcher::fromSystem() {
  return AppMatcher(allDesktopEntries());
}

std::optional<MatchedApp> AppMatcher::match(const WindowIdentity& window) const {
  auto matches = matchAll(window);
  if (matches.empty()) return std::nullopt;
  return std::move(matches.front());
}

std::optional<MatchedApp> AppMatcher::matchProcess(pid_t pid) const {
  auto matches = matchAllProcess(pid);
  if (matches.empty()) return std::nullopt;
  return std::move(matches.front());
}

std::vector<MatchedApp> AppMatcher::matchAll(const WindowIdentity& window) const {
  std::vector<MatchedApp> matches;
  auto collect = [&](std::string_view wmClass, auto&& matchesEntry) {
    for (const DesktopEntry& entry : entries_) {
      if (matchesEntry(entry, wmClass)) matches.push_back(toMatch(entry));
    }
  };
  // An application id must equal the entry's id exactly. One that names no entry is no dead end:
  // the classes are tried next.
  if (window.gtkApplicationId && !window.gtkApplicationId->empty()) {
    collect(*window.gtkApplicationId,
            [](const DesktopEntry& entry, std::string_view id) { return entry.id == id; });
    if (!matches.empty()) return matches;
  }
  std::vector<std::string_view> classes;
  if (window.wmClassClass && !window.wmClassClass->empty()) classes.push_back(*window.wmClassClass);
  if (window.wmClassInstance && !window.wmClassInstance->empty()) {
    classes.push_back(*window.wmClassInstance);
  }
  // Most specific first: the entry's own declaration, then its id, then the id's last part;
  // the class before the instance. Weaker evidence is not asked once stronger evidence named an
  // entry: Firefox's instance "Navigator" says little once its class has been recognised.
  using Test = bool (*)(const DesktopEntry&, std::string_view);
  constexpr Test tiers[] = {
      [](const DesktopEntry& entry, std::string_view wmClass) {
        // An entry without the key holds no value, which equals no class. Unlike the two tests
        // below, this one respects case.
        return entry.value("StartupWMClass") == wmClass;
      },
      [](const DesktopEntry& entry, std::string_view wmClass) {
        return equalsIgnoringCase(entry.id, wmClass);
      },
      [](const DesktopEntry& entry, std::string_view wmClass) {
        const std::string_view last = lastDotComponent(entry.id);
        return !last.empty() && equalsIgnoringCase(last, wmClass);
      },
  };
  // The tests are the outer loop, so an instance that equals a StartupWMClass beats a class that
  // only equals an id.
  for (const Test tier : tiers) {
    for (const std::string_view wmClass : classes) {
      collect(wmClass, tier);
      if (!matches.empty()) return matches;
    }
  }
  if (window.pid) return matchAllProcess(*window.pid);
  return matches;
}

std::vector<MatchedApp> AppMatcher::matchAllProcess(pid_t pid) const {
  std::vector<MatchedApp> matches;
  if (pid <= 0) return matches;
  const std::vector<std::string> names = processNames(pid);
  // Names are the outer loop, so entries found by the executable come before those found by
  // argv[0]. `taken` keeps an entry that several names reach from being listed twice.
  std::vector<bool> taken(entries_.size(), false);
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& programs = programs_[i];
      if (!taken[i] && std::find(programs.begin(), programs.end(), name) != programs.end()) {
        taken[i] = true;
        matches.push_back(toMatch(entries_[i]));
      }
    }
  }
  return matches;
}

}  // namespace corvane::xdg
