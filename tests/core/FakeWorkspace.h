#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"
#include "platform/DesktopIntegration.h"

namespace corvane::testing {

/// An in-memory desktop: installed entries by id, running applications, and a record of
/// every launch and termination.
///
/// `Browser::isInstalled` checks that a file exists at `entryPath`, so the entry of an
/// installed id is a real, empty file `<id>.desktop` in a temporary directory of this fake
/// (made on first use, removed with the last copy of the fake). An id in `staleEntries` is
/// reported by `entryPath` but has no file there.
class FakeWorkspace : public Applications, public ApplicationStarter, public DesktopIntegration {
 public:
  struct Launch {
    std::filesystem::path entry;
    std::vector<std::string> links;
    std::vector<std::string> arguments;
  };

  void install(const std::string& id, std::optional<std::string> icon = std::nullopt) {
    installed[id] = icon;
  }

  void uninstall(const std::string& id) {
    installed.erase(id);
    std::error_code ignored;
    std::filesystem::remove(applicationsDirectory() / (id + ".desktop"), ignored);
  }

  std::optional<std::filesystem::path> entryPath(std::string_view id) const override {
    const std::string key(id);
    if (installed.find(key) == installed.end() && staleEntries.count(key) == 0) {
      return std::nullopt;
    }
    auto entry = applicationsDirectory() / (key + ".desktop");
    std::error_code ignored;
    if (staleEntries.count(key) != 0) {
      std::filesystem::remove(entry, ignored);
    } else if (!std::filesystem::exists(entry, ignored)) {
      std::ofstream(entry) << "";
    }
    return entry;
  }

  /// Where the fake's desktop entries are.
  const std::filesystem::path& applicationsDirectory() const {
    if (!directory_) directory_ = std::make_shared<TemporaryDirectory>();
    return directory_->path;
  }
  std::optional<std::string> applicationIcon(std::string_view id) const override {
    auto it = installed.find(std::string(id));
    return it == installed.end() ? std::nullopt : it->second;
  }
  std::optional<std::string> applicationName(std::string_view id) const override {
    auto it = displayNames.find(std::string(id));
    if (it == displayNames.end()) return std::nullopt;
    return it->second;
  }
  std::vector<InstalledApplication> installedApplications() const override { return applications; }
  std::optional<BrowserProfiles> browserProfiles(std::string_view id) const override {
    ++profileQueries;
    auto it = profiles.find(std::string(id));
    if (it == profiles.end()) return std::nullopt;
    return it->second;
  }
  std::optional<BrowserFamily> browserFamily(std::string_view id) const override {
    auto it = families.find(std::string(id));
    if (it == families.end()) return std::nullopt;
    return it->second;
  }
  bool handlesScheme(std::string_view id, std::string_view scheme) const override {
    ++schemeQueries;
    auto it = schemes.find(std::string(id));
    return it != schemes.end() && it->second.count(std::string(scheme)) != 0;
  }
  std::vector<RunningApplication> runningApplications() const override {
    ++runningQueries;
    return running;
  }
  LaunchResult openLinks(const std::filesystem::path& entry, const std::vector<std::string>& links,
                         const std::vector<std::string>& arguments,
                         LaunchMode mode = LaunchMode::start) override {
    std::vector<std::string> command{entry.stem().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), links.begin(), links.end());
    if (mode == LaunchMode::dryRun) {
      dryRuns.push_back({entry, links, arguments});
    } else {
      launches.push_back({entry, links, arguments});
    }
    if (launchError) return {{}, launchError};
    return {{command}, std::nullopt};
  }
  std::optional<std::string> openFile(const std::filesystem::path& file,
                                      const std::filesystem::path& entry) override {
    openedFiles.emplace_back(file, entry);
    return openFileError;
  }
  std::optional<std::string> openWithDefaultApplication(const std::string& uri) override {
    openedWithDefault.push_back(uri);
    return openWithDefaultError;
  }
  std::optional<std::string> defaultHandler(std::string_view) const override {
    return defaultBrowser;
  }
  std::optional<std::string> setDefaultBrowser(std::string_view id) override {
    if (setDefaultError) return setDefaultError;
    defaultBrowser = std::string(id);
    return std::nullopt;
  }
  std::optional<std::string> registerAutostart() override {
    ++loginItemRegistrations;
    return loginItemError;
  }
  void notify(const std::string& summary, const std::string& message) override {
    notifications.push_back(summary + ": " + message);
  }
  void terminate() override {
    ++terminations;
    if (onTerminate) onTerminate();
  }
  /// Runs at each termination, as the program's own handler would: to look at what is still
  /// pending when a browser has been started.
  std::function<void()> onTerminate;

  std::map<std::string, std::optional<std::string>> installed;
  /// The entries' Name values; an id without one has none.
  std::map<std::string, std::string> displayNames;
  /// Ids that `entryPath` reports although no file is at the path.
  std::set<std::string> staleEntries;
  std::vector<RunningApplication> running;
  /// What installedApplications reports (configuration checks only).
  std::vector<InstalledApplication> applications;
  mutable int runningQueries = 0;
  /// What browserProfiles reports, by desktop id; every question is counted.
  std::map<std::string, BrowserProfiles> profiles;
  mutable int profileQueries = 0;
  /// The URL schemes each desktop id's entry declares (x-scheme-handler/<scheme>); every
  /// question is counted.
  std::map<std::string, std::set<std::string>> schemes;
  mutable int schemeQueries = 0;
  /// What browserFamily reports, by desktop id.
  std::map<std::string, BrowserFamily> families;
  std::vector<Launch> launches;
  /// What dry runs were asked for; they start nothing, so they are not in `launches`.
  std::vector<Launch> dryRuns;
  /// What every launch (and dry run) then reports as its failure.
  std::optional<std::string> launchError;
  /// What openWithDefaultApplication answers: none when it opens the file.
  std::optional<std::string> openWithDefaultError;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> openedFiles;
  std::optional<std::string> openFileError;
  std::vector<std::string> openedWithDefault;
  std::optional<std::string> defaultBrowser;
  std::optional<std::string> setDefaultError;
  int loginItemRegistrations = 0;
  std::optional<std::string> loginItemError;
  int terminations = 0;
  /// Each notification, "summary: message".
  std::vector<std::string> notifications;

 private:
  struct TemporaryDirectory {
    TemporaryDirectory() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "corvane-fake-applications-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryDirectory() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    std::filesystem::path path;
  };
  mutable std::shared_ptr<TemporaryDirectory> directory_;
};

}  // namespace corvane::testing
