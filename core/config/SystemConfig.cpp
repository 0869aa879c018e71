/*
 * Finds the organisation-wide configuration, accepts it only from a root-owned file that others
 * cannot write, and joins it with the user's own configuration. Control runs from the candidate
 * paths to the first one present, then through the ownership, mode and size checks to the TOML
 * parser; failures come back as a ConfigError value. The join is a separate step that reads no
 * file: it takes two parsed configurations and builds a third, using the organisation's list of
 * locked keys to decide where the user's values are dropped. Nothing is cached, so each read goes
 * back to the disk.
 */
#include "config/SystemConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "Paths.h"

namespace corvane {

namespace {

// Compares the key exactly as spelled; a configuration without a `locked` list locks nothing.
bool isLocked(const Config& organisation, std::string_view key) {
  if (!organisation.locked) return false;
  return std::find(organisation.locked->begin(), organisation.locked->end(), key) !=
         organisation.locked->end();
}

// Every file descriptor closed on every road out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

}  // namespace

// Splits on colons and keeps the order, which is the order of precedence. The loop runs while
// `start <= size` so that an unset or empty variable still ends after one empty piece. For "/a:b",
// "/a" is kept, "b" is dropped as relative, and `start` becomes 5, past the size of 4.
std::vector<std::filesystem::path> systemConfigCandidates() {
  std::string directories;
  if (const char* value = std::getenv("XDG_CONFIG_DIRS"); value != nullptr) directories = value;
  std::vector<std::filesystem::path> candidates;
  std::size_t start = 0;
  while (start <= directories.size()) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory = directories.substr(start, end - start);
    // Relative entries are invalid by the XDG rules, and would make the file depend on the
    // folder Corvane was started in.
    if (!directory.empty() && directory.front() == '/') {
      candidates.push_back(std::filesystem::path(directory) / "corvane" / "corvane.toml");
    }
    start = end + 1;
  }
  // The default applies when no absolute directory was left, so a variable holding nothing but
  // relative entries acts like an unset one.
  if (candidates.empty()) candidates.emplace_back("/etc/xdg/corvane/corvane.toml");
  return candidates;
}

// Opens first and then checks the open descriptor, not the path, so the owner and mode checked
// belong to the very file that is read, even if the path is replaced in between.
std::variant<SystemConfig, ConfigError> readSystemConfigFile(const std::filesystem::path& file) {
  FileDescriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (descriptor.fd < 0) {
    return ConfigError("cannot be read: " + errnoText(errno), {}, file);
  }
  struct stat info {};
  if (::fstat(descriptor.fd, &info) != 0) {
    return ConfigError("cannot be read: " + errnoText(errno), {}, file);
  }
  if (!S_ISREG(info.st_mode)) return ConfigError("is not a regular file", {}, file);
  // Whoever may change this file decides which program opens every link of every user.
  if (info.st_uid != 0) {
    return ConfigError("belongs to the user " + std::to_string(info.st_uid) +
                           ", not to root: only root may decide for every user",
                       {}, file);
  }
  // One write bit for group or others is enough to refuse: mode 664 has the group bit 020 set and
  // is refused with "664" in the message, while 644 passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return ConfigError(
        "may be written by others than root (mode " + std::to_string((info.st_mode >> 6) & 7) +
            std::to_string((info.st_mode >> 3) & 7) + std::to_string(info.st_mode & 7) +
            "): only root may decide for every user",
        {}, file);
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxReadFileSize) {
    return ConfigError("is too large to be a configuration", {}, file);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(descriptor.fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any data arrives; that is no failure, so it is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ConfigError("cannot be read: " + errnoText(errno), {}, file);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked again while reading, because the file can grow after `fstat` gave its size; this
    // bounds the memory used.
    if (text.size() > kMaxReadFileSize) {
      return ConfigError("is too large to be a configuration", {}, file);
    }
  }
  try {
    // The organisation may set rules or settings without entries, so `browsers` is optional here.
    return SystemConfig{file, TOMLParser::parseFileText(text, file, BrowsersKey::optional)};
  } catch (const ConfigError& error) {
    return error;
  }
}

// The first candidate present decides alone: a later directory is not consulted even if this file
// is refused afterwards, and files from several directories are not merged.
std::optional<std::filesystem::path> findSystemConfig() {
  for (auto& candidate : systemConfigCandidates()) {
    struct stat info {};
    // Only a file that is not there lets the next directory speak; one that cannot be read is
    // refused rather than passed over.
    if (::stat(candidate.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    return std::move(candidate);
  }
  return std::nullopt;
}

std::variant<NoSystemConfig, SystemConfig, ConfigError> readSystemConfig() {
  const auto file = findSystemConfig();
  if (!file) return NoSystemConfig{};
  auto read = readSystemConfigFile(*file);
  if (auto* config = std::get_if<SystemConfig>(&read)) return std::move(*config);
  return std::get<ConfigError>(std::move(read));
}

// A refused organisation file counts like an absent one here: the user's file then has to bring
// its own entries, since it is used alone.
BrowsersKey userFileBrowsersKey() {
  return std::holds_alternative<SystemConfig>(readSystemConfig()) ? BrowsersKey::optional
                                                                  : BrowsersKey::required;
}

// This order is also the order in which `joinConfigs` reports ignored keys. A key it can ignore
// must be listed here, or the final reordering drops it from the report.
const std::vector<std::string_view>& lockableKeys() {
  static const std::vector<std::string_view> keys = {
      "useOnlyRunningBrowsers",
      "useLastBrowser",
      "stripTrackingAttributes",
      "stripListedTrackingParameters",
      "unwrapRedirects",
      "expandShortenURLs",
      "pinningSeconds",
      "logLevel",
      "historyDays",
      "browsers",
      "rules",
      "rewrites",
  };
  return keys;
}

JoinedConfig joinConfigs(const SystemConfig& organisation, const Config& user) {
  const Config& system = organisation.config;
  JoinedConfig joined;
  Config& config = joined.config;
  // Joins one setting. With the organisation's 30 and the user's 60, the result is 60 when
  // unlocked; when locked it is 30 and the key is reported. A locked key the organisation leaves
  // unset stays unset, and the user's value is still ignored.
  const auto setting = [&](auto member, std::string_view key) {
    const auto& mine = user.*member;
    if (isLocked(system, key)) {
      if (mine) joined.ignoredKeys.emplace_back(key);
      config.*member = system.*member;
    } else {
      config.*member = mine ? mine : system.*member;
    }
  };
  setting(&Config::useOnlyRunningBrowsers, "useOnlyRunningBrowsers");
  setting(&Config::useLastBrowser, "useLastBrowser");
  setting(&Config::stripTrackingAttributes, "stripTrackingAttributes");
  setting(&Config::stripListedTrackingParameters, "stripListedTrackingParameters");
  setting(&Config::unwrapRedirects, "unwrapRedirects");
  setting(&Config::expandShortenURLs, "expandShortenURLs");
  setting(&Config::pinningSeconds, "pinningSeconds");
  setting(&Config::logLevel, "logLevel");
  setting(&Config::historyDays, "historyDays");

  const std::string file = organisation.file.string();
  // Entries: the user's first, in the picker's order, then the organisation's that the user
  // has not written an entry of their own for.
  std::set<std::string> taken;
  if (isLocked(system, "browsers")) {
    if (!user.browsers.empty()) joined.ignoredKeys.emplace_back("browsers");
  } else {
    // The user's entries keep their indexes from their own file. `remember` relies on this: it
    // takes an index below the user's count as a place in that file to edit.
    config.browsers = user.browsers;
    for (const Browser& browser : user.browsers) taken.insert(browser.entryKey());
  }
  for (const Browser& browser : system.browsers) {
    // `insert` reports whether the key is new, so this skips entries the user has and repeats
    // within the organisation's list. User entries A, B and organisation entries B, C give A, B,
    // C; with `browsers` locked, `taken` starts empty and the result is B, C.
    if (taken.insert(browser.entryKey()).second) config.browsers.push_back(browser);
  }
  // The organisation's rules and rewrites are tried first.
  for (ConfiguredRule rule : system.rules) {
    // The copy is marked with the organisation's file, which tells it apart from the user's rules
    // once both are in one list.
    rule.file = file;
    config.rules.push_back(std::move(rule));
  }
  if (isLocked(system, "rules")) {
    if (!user.rules.empty()) joined.ignoredKeys.emplace_back("rules");
  } else {
    // Appended after the organisation's rules: the first rule that takes a link decides, so a
    // user's rule cannot override one of those.
    config.rules.insert(config.rules.end(), user.rules.begin(), user.rules.end());
  }
  for (ConfiguredRewrite rewrite : system.rewrites) {
    rewrite.file = file;
    config.rewrites.push_back(std::move(rewrite));
  }
  if (isLocked(system, "rewrites")) {
    if (!user.rewrites.empty()) joined.ignoredKeys.emplace_back("rewrites");
  } else {
    config.rewrites.insert(config.rewrites.end(), user.rewrites.begin(), user.rewrites.end());
  }
  config.locked = system.locked;
  // Reported in one order whatever the order of the code above.
  std::vector<std::string> ordered;
  for (const std::string_view key : lockableKeys()) {
    if (std::find(joined.ignoredKeys.begin(), joined.ignoredKeys.end(), key) !=
        joined.ignoredKeys.end()) {
      ordered.emplace_back(key);
    }
  }
  joined.ignoredKeys = std::move(ordered);
  return joined;
}

// Words the refusal for the user; the error's own text completes the sentence after the colon.
std::string systemConfigRefusal(const ConfigError& error) {
  return std::string(
             "The organisation's configuration was refused, and links are routed by "
             "yours alone: ") +
         error.what();
}

}  // namespace corvane
