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

bool isWrapper(std::string_view name) {
  if (name.starts_with("python")) return true;
  return std::find(kWrappers.begin(), kWrappers.end(), name) != kWrappers.end();
}

std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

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
  if (!error) {
    std::string name = baseName(exe.string());
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    names.push_back(std::move(name));
  }
  const std::string cmdline = readWholeFile(proc / "cmdline").value_or(std::string());
  std::vector<std::string_view> args;
  for (std::string_view rest = cmdline; !rest.empty();) {
    const auto nul = rest.find('\0');
    args.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  if (!args.empty()) {
    names.push_back(baseName(args[0]));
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

AppMatcher::AppMatcher(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) {
  programs_.reserve(entries_.size());
  for (const DesktopEntry& entry : entries_) programs_.push_back(programNames(entry));
}

AppMatcher AppMatcher::fromSystem() {
  return AppMatcher(allDesktopEntries());
}

std::optional<MatchedApp> AppMatcher::match(const WindowIdentity& window) const {
  if (window.gtkApplicationId && !window.gtkApplicationId->empty()) {
    for (const DesktopEntry& entry : entries_) {
      if (entry.id == *window.gtkApplicationId) return toMatch(entry);
    }
  }
  std::vector<std::string_view> classes;
  if (window.wmClassClass && !window.wmClassClass->empty()) classes.push_back(*window.wmClassClass);
  if (window.wmClassInstance && !window.wmClassInstance->empty()) {
    classes.push_back(*window.wmClassInstance);
  }
  // Most specific first: the entry's own declaration, then its id, then the id's last part.
  for (const std::string_view wmClass : classes) {
    for (const DesktopEntry& entry : entries_) {
      if (entry.value("StartupWMClass") == wmClass) return toMatch(entry);
    }
  }
  for (const std::string_view wmClass : classes) {
    for (const DesktopEntry& entry : entries_) {
      if (equalsIgnoringCase(entry.id, wmClass)) return toMatch(entry);
    }
  }
  for (const std::string_view wmClass : classes) {
    for (const DesktopEntry& entry : entries_) {
      const std::string_view last = lastDotComponent(entry.id);
      if (!last.empty() && equalsIgnoringCase(last, wmClass)) return toMatch(entry);
    }
  }
  if (window.pid) return matchProcess(*window.pid);
  return std::nullopt;
}

std::optional<MatchedApp> AppMatcher::matchProcess(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  const std::vector<std::string> names = processNames(pid);
  if (names.empty()) return std::nullopt;
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& programs = programs_[i];
      if (std::find(programs.begin(), programs.end(), name) != programs.end()) {
        return toMatch(entries_[i]);
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvane::xdg
