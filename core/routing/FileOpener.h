#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

class Applications;
class ApplicationStarter;

/// Why FileOpener::open failed; the cases in the order they are checked.
struct FileOpenError {
  struct FileNotFound {
    std::string path;
  };
  struct ApplicationNotFound {
    std::string desktopId;
  };
  struct WorkspaceOpenFailed {
    std::string description;
  };
  std::variant<FileNotFound, ApplicationNotFound, WorkspaceOpenFailed> error;

  static FileOpenError fileNotFound(std::string path) { return {FileNotFound{std::move(path)}}; }
  static FileOpenError applicationNotFound(std::string desktopId) {
    return {ApplicationNotFound{std::move(desktopId)}};
  }
  static FileOpenError workspaceOpenFailed(std::string description) {
    return {WorkspaceOpenFailed{std::move(description)}};
  }
  bool operator==(const FileOpenError& other) const;
};

/// The case and its payload, as in "fileNotFound(/home/u/.corvane.log)".
std::string describe(const FileOpenError& error);

/// A file: URI for a local path, every byte outside the unreserved set and '/' percent-encoded.
std::string fileURI(const std::filesystem::path& path);

/// Opens local files with one application (by desktop file id) or with the default one.
/// Calls on one instance run one at a time.
class FileOpener {
 public:
  FileOpener(std::string applicationName, std::string desktopId, const Applications& applications,
             ApplicationStarter& starter);

  const std::string& applicationName() const { return applicationName_; }
  const std::string& desktopId() const { return desktopId_; }

  /// `path` is a plain path (not percent-encoded).
  std::optional<FileOpenError> open(const std::string& path, bool useApplication);

 private:
  const std::string applicationName_;
  const std::string desktopId_;
  const Applications& applications_;
  ApplicationStarter& starter_;
  std::mutex mutex_;
};

}  // namespace corvane
