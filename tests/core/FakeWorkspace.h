#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "routing/Workspace.h"

namespace corvane::testing {

/// An in-memory desktop: installed entries by id, running applications, and a record of
/// every launch and termination.
class FakeWorkspace : public Workspace {
 public:
  struct Launch {
    std::filesystem::path entry;
    std::vector<std::string> links;
    std::vector<std::string> arguments;
  };

  void install(const std::string& id, std::optional<std::string> icon = std::nullopt) {
    installed[id] = icon;
  }

  std::optional<std::filesystem::path> applicationURL(std::string_view id) const override {
    auto it = installed.find(std::string(id));
    if (it == installed.end()) return std::nullopt;
    return std::filesystem::path("/fake/applications") / (std::string(id) + ".desktop");
  }
  std::optional<std::string> applicationIcon(std::string_view id) const override {
    auto it = installed.find(std::string(id));
    return it == installed.end() ? std::nullopt : it->second;
  }
  std::vector<RunningApplication> runningApplications() const override {
    ++runningQueries;
    return running;
  }
  void openLinks(const std::filesystem::path& entry, const std::vector<std::string>& links,
                 const std::vector<std::string>& arguments) override {
    launches.push_back({entry, links, arguments});
  }
  std::optional<std::string> openFile(const std::filesystem::path& file,
                                      const std::filesystem::path& entry) override {
    openedFiles.emplace_back(file, entry);
    return openFileError;
  }
  bool openWithDefaultApplication(const std::string& uri) override {
    openedWithDefault.push_back(uri);
    return true;
  }
  std::optional<std::string> defaultHandler(std::string_view) const override {
    return defaultBrowser;
  }
  std::optional<std::string> setDefaultBrowser(std::string_view id) override {
    if (setDefaultError) return setDefaultError;
    defaultBrowser = std::string(id);
    return std::nullopt;
  }
  std::optional<std::string> registerLoginItem() override {
    ++loginItemRegistrations;
    return loginItemError;
  }
  void terminate() override { ++terminations; }

  std::map<std::string, std::optional<std::string>> installed;
  std::vector<RunningApplication> running;
  mutable int runningQueries = 0;
  std::vector<Launch> launches;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> openedFiles;
  std::optional<std::string> openFileError;
  std::vector<std::string> openedWithDefault;
  std::optional<std::string> defaultBrowser;
  std::optional<std::string> setDefaultError;
  int loginItemRegistrations = 0;
  std::optional<std::string> loginItemError;
  int terminations = 0;
};

}  // namespace corvane::testing
