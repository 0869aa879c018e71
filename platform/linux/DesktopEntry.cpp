/*
 * Reads .desktop files and finds them by id across the XDG application directories.
 * `DesktopEntry::load` parses the main group into a key map, on which the other members work
 * without reading the file again. The lookups walk `applicationDirectories` from highest to lowest
 * precedence, turn the id into a file with `resolveId`, load it and ask `unusableReason` whether
 * its program can be started. `allDesktopEntries` goes the other way, from the files found to
 * their ids, and does not check the programs. Nothing is cached, so each call sees the disk and
 * the environment as they are then.
 */
#include "platform/linux/DesktopEntry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <variant>

#include "Paths.h"
#include "platform/linux/ExecLine.h"
#include "platform/linux/Launcher.h"
#include "platform/linux/XdgPaths.h"

namespace corvane::xdg {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMainGroup = "Desktop Entry";
constexpr std::string_view kSuffix = ".desktop";
// Desktop files are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Strips spaces and tabs alone; the caller has already removed line ends.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Accepts a base of ASCII letters, digits and '-', with at most one non-empty bracketed locale at
// the very end: "Name" and "Name[de]" pass, "Name[]", "Name[de]x" and "[de]" do not.
bool isValidKey(std::string_view key) {
  const auto bracket = key.find('[');
  const std::string_view base = key.substr(0, bracket);
  if (base.empty()) return false;
  const bool plain = std::all_of(base.begin(), base.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return false;
  if (bracket == std::string_view::npos) return true;
  // For "Name[de]" the bracket is at 4 and the size is 8, more than 6, so the locale is not empty.
  // The next bracket after position 4 must be the last character, which rules out nested or
  // repeated ones.
  return key.size() > bracket + 2 && key.back() == ']' &&
         key.find_first_of("[]", bracket + 1) == key.size() - 1;
}

// The escapes of string values. Other backslash pairs (such as "\;" in lists) stay as written
// so list splitting can still see them.
std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end has no partner and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += value[i];
        out += value[i + 1];
        break;
    }
    // Steps over the second character of the pair, so that an escaped backslash followed by "s"
    // gives a backslash and an "s", not a backslash and a space.
    ++i;
  }
  return out;
}

std::optional<std::string> readSmallFile(const fs::path& file) {
  // One stat gives both the type and the size.
  struct stat info {};
  // Follows symbolic links, so a linked entry is accepted. Directories, pipes and devices are
  // refused before anything is read, as reading a pipe could block.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
    return std::nullopt;
  }
  return readWholeFile(file);
}

// Candidates for a locale "lang_COUNTRY.ENCODING@MODIFIER", most specific first.
std::vector<std::string> localeCandidates() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') break;
    // An empty variable counts as unset; without this reset, an empty LANG would leave a pointer
    // to an empty string instead of null.
    value = nullptr;
  }
  if (value == nullptr) return {};
  std::string locale = value;
  // These locales mean untranslated text, so the caller falls back to the plain key.
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
  std::string modifier;
  // The modifier is cut off before the encoding, because erasing from the dot onwards would take
  // it along. "de_DE.UTF-8@euro" splits into "de", "_DE" and "@euro", and gives de_DE@euro, de_DE,
  // de@euro, de.
  if (const auto at = locale.find('@'); at != std::string::npos) {
    modifier = locale.substr(at);
    locale.erase(at);
  }
  if (const auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
  std::string lang = locale;
  std::string country;
  if (const auto underscore = locale.find('_'); underscore != std::string::npos) {
    lang = locale.substr(0, underscore);
    country = locale.substr(underscore);
  }
  std::vector<std::string> out;
  if (!country.empty() && !modifier.empty()) out.push_back(lang + country + modifier);
  if (!country.empty()) out.push_back(lang + country);
  if (!modifier.empty()) out.push_back(lang + modifier);
  out.push_back(lang);
  return out;
}

// The value has to be exactly "true"; a missing key leaves the entry visible.
bool isHidden(const DesktopEntry& entry) {
  return entry.value("Hidden") == "true";
}

// "a-b-c" may live at a-b-c.desktop, a/b-c.desktop, a-b/c.desktop, a/b/c.desktop...; only
// existing sub-folders are followed, so a lookup costs a few stat calls, not a scan.
std::optional<fs::path> resolveId(const fs::path& dir, std::string_view rest) {
  std::error_code error;
  fs::path direct = dir / (std::string(rest) + std::string(kSuffix));
  if (fs::is_regular_file(direct, error)) return direct;
  // Tries the shortest folder first and recurses with the remainder. For "a-b-c" that is folder
  // "a" with "b-c", which in turn tries a/b with "c", and then folder "a-b" with "c".
  for (auto dash = rest.find('-'); dash != std::string_view::npos;
       dash = rest.find('-', dash + 1)) {
    const std::string_view folder = rest.substr(0, dash);
    // An id such as "..-x" would otherwise climb out of the applications directory.
    if (folder.empty() || folder == "." || folder == "..") continue;
    const fs::path sub = dir / std::string(folder);
    if (!fs::is_directory(sub, error)) continue;
    if (auto found = resolveId(sub, rest.substr(dash + 1))) return found;
  }
  return std::nullopt;
}

// The id becomes part of a path: a slash would reach into other directories, and a NUL would cut
// the path short in system calls.
bool isUsableId(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos && id != "." && id != "..";
}

}  // namespace

std::optional<std::string> DesktopEntry::value(std::string_view key) const {
  const auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

// Takes the most specific translation there is, then the plain Name, then the id, so a caller has
// something to show even for an entry without a name.
std::string DesktopEntry::name() const {
  for (const std::string& locale : localeCandidates()) {
    if (auto localized = value("Name[" + locale + "]")) return *localized;
  }
  return value("Name").value_or(id);
}

bool DesktopEntry::hasMimeType(std::string_view type) const {
  const auto types = value("MimeType");
  if (!types) return false;
  const auto same = [type](std::string_view item) {
    return item.size() == type.size() &&
           std::equal(item.begin(), item.end(), type.begin(), [](char a, char b) {
             // Folds ASCII letters by hand, so the result does not depend on the process locale.
             const auto lower = [](char c) {
               return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
             };
             return lower(a) == lower(b);
           });
  };
  std::string_view rest = *types;
  // The list normally ends in a semicolon, which leaves `rest` empty and ends the loop; a last
  // item without one is compared first and then leaves through the break.
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    if (same(trim(rest.substr(0, semicolon)))) return true;
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return false;
}

// TryExec is judged before Exec, so its failure is the one reported when both are bad. An empty
// TryExec counts as absent, an empty Exec as missing.
std::optional<std::string> DesktopEntry::unusableReason() const {
  // A stat per PATH directory at most, for each of the two keys: this runs for every configured
  // browser on the way to a decided link.
  if (const auto tryExec = value("TryExec"); tryExec && !tryExec->empty()) {
    if (!findProgram(*tryExec)) return "no executable program " + *tryExec + " (TryExec)";
  }
  const auto exec = value("Exec");
  if (!exec || exec->empty()) return std::string("no Exec key");
  const auto parsed = ExecLine::parse(*exec);
  if (const auto* error = std::get_if<ExecError>(&parsed)) return "invalid Exec: " + error->message;
  // Refers into `parsed`, which must stay alive while `program` is used.
  const std::string& program = std::get<ExecLine>(parsed).program();
  if (!findProgram(program)) return "no executable program " + program + " (Exec)";
  return std::nullopt;
}

// Lenient with single lines, which are skipped when malformed, but returns none when the file
// cannot be read or has no main group. `id` is taken as given and not checked against the file
// name.
std::optional<DesktopEntry> DesktopEntry::load(const fs::path& file, std::string id) {
  const auto text = readSmallFile(file);
  if (!text) return std::nullopt;
  DesktopEntry entry;
  entry.id = std::move(id);
  entry.file = file;
  bool sawMainGroup = false;
  bool inMainGroup = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // The views point into `text`; what is stored in the entry is copied, so nothing refers to the
    // buffer after the return.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Also catches a line of a single "[", for which the size minus 2 below would wrap around. A
      // header without its closing bracket leaves the current group in force.
      if (trimmed.back() != ']') continue;
      const std::string_view group = trimmed.substr(1, trimmed.size() - 2);
      // Only the first such group counts; a repeated one is malformed.
      inMainGroup = group == kMainGroup && !sawMainGroup;
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    // The split is at the first equals sign, so a value may contain more of them, as in "Exec=app
    // --url=%u".
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (!isValidKey(key)) continue;
    std::string_view raw = line.substr(equals + 1);
    // For a blank value the search returns npos, and the minimum turns that into removing
    // everything. Spaces at the end of a value are kept.
    raw.remove_prefix(std::min(raw.find_first_not_of(" \t"), raw.size()));
    // The first occurrence wins; duplicates are malformed.
    entry.keys.emplace(std::string(key), unescape(raw));
  }
  if (!sawMainGroup) return std::nullopt;
  return entry;
}

std::vector<fs::path> applicationDirectories() {
  std::vector<fs::path> dirs;
  auto add = [&dirs](const fs::path& base) {
    // Normalizing lets two spellings of one directory, such as /usr/share and /usr/./share, count
    // as the same. The first one keeps its place, since position is precedence.
    fs::path dir = (base / "applications").lexically_normal();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  };
  add(dataHome());
  for (const fs::path& dir : dataDirectories()) add(dir);
  return dirs;
}

std::optional<fs::path> findDesktopEntry(std::string_view id) {
  if (!isUsableId(id)) return std::nullopt;
  for (const fs::path& dir : applicationDirectories()) {
    auto file = resolveId(dir, id);
    if (!file) continue;
    // A hidden entry deletes the id for the user. One whose program is gone is not installed,
    // and, as in GIO (seen with glib 2.74), the copy of lower precedence is tried next.
    const auto entry = DesktopEntry::load(*file, std::string(id));
    // Stops the search instead of going on to lower precedence; a file that is there but does not
    // load ends it in the same way.
    if (!entry || isHidden(*entry)) return std::nullopt;
    if (entry->unusableReason()) continue;
    return file;
  }
  return std::nullopt;
}

// Walks the directories in the same order and with the same stops as `findDesktopEntry`. The two
// must change together, or a reason could be given for an id that the lookup does find.
std::optional<std::string> unusableEntryReason(std::string_view id) {
  if (!isUsableId(id)) return std::nullopt;
  std::optional<std::string> first;
  for (const fs::path& dir : applicationDirectories()) {
    auto file = resolveId(dir, id);
    if (!file) continue;
    const auto entry = DesktopEntry::load(*file, std::string(id));
    if (!entry || isHidden(*entry)) return std::nullopt;
    const auto reason = entry->unusableReason();
    // A usable copy of lower precedence makes the id installed, so a reason already noted from a
    // higher directory is dropped.
    if (!reason) return std::nullopt;
    if (!first) first = file->string() + ": " + *reason;
  }
  return first;
}

std::vector<DesktopEntry> allDesktopEntries() {
  std::vector<DesktopEntry> entries;
  std::set<std::string, std::less<>> seen;
  for (const fs::path& dir : applicationDirectories()) {
    std::error_code error;
    std::vector<fs::path> files;
    // A directory that does not exist sets `error` at once and adds no files, which is normal for
    // some XDG paths.
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() == kSuffix && it->is_regular_file(error)) files.push_back(path);
    }
    // Directory order is unspecified; sorting makes the result repeatable, including which file
    // wins when two in one directory yield the same id, as a/b.desktop and a-b.desktop do.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string id = file.lexically_relative(dir).string();
      // The extension was checked when the file was collected, so the suffix is there to cut:
      // "kde/foo.desktop" becomes "kde/foo" and then "kde-foo".
      id.resize(id.size() - kSuffix.size());
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before the entry is loaded, so a hidden, unreadable or non-application
      // file still masks the copies of lower precedence.
      if (!seen.insert(id).second) continue;
      auto entry = DesktopEntry::load(file, id);
      if (!entry || isHidden(*entry)) continue;
      // An entry without a Type is kept; it is dropped only when it names another type, such as
      // Link.
      if (const auto type = entry->value("Type"); type && *type != "Application") continue;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace corvane::xdg
