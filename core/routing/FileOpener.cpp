/*
 * Opens a local file with a chosen application or the default one and returns the first failure as
 * a FileOpenError. FileOpener::open checks the file, then looks up the application if one is
 * wanted, then hands over to the ApplicationStarter. Only the default route goes through fileURI;
 * the other passes the path itself.
 */
#include "routing/FileOpener.h"

#include <system_error>

#include "desktop/ApplicationStarter.h"
#include "desktop/Applications.h"

namespace corvane {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool FileOpenError::operator==(const FileOpenError& other) const {
  // With equal cases the text before the payload is equal too, so the comparison below comes down
  // to the payload.
  if (error.index() != other.error.index()) return false;
  return describe(*this) == describe(other);
}

std::string describe(const FileOpenError& error) {
  struct Describe {
    std::string operator()(const FileOpenError::FileNotFound& e) const {
      return "fileNotFound(" + e.path + ")";
    }
    std::string operator()(const FileOpenError::ApplicationNotFound& e) const {
      return "applicationNotFound(" + e.desktopId + ")";
    }
    std::string operator()(const FileOpenError::WorkspaceOpenFailed& e) const {
      return "workspaceOpenFailed(" + e.description + ")";
    }
  };
  return std::visit(Describe{}, error.error);
}

std::string fileURI(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path.string()) {
    // Plain char may be signed, and a negative value would index outside kHex. Byte 0xC3 gives 12
    // and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte) || byte == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  return uri;
}

FileOpener::FileOpener(std::string applicationName, std::string desktopId,
                       const Applications& applications, ApplicationStarter& starter)
    : applicationName_(std::move(applicationName)),
      desktopId_(std::move(desktopId)),
      applications_(applications),
      starter_(starter) {}

std::optional<FileOpenError> FileOpener::open(const std::string& path, bool useApplication) {
  // Held until the starter returns; the mutex is not recursive, so nothing called from here may
  // call open on this instance again.
  std::lock_guard lock(mutex_);
  std::error_code error;
  // With the error_code overload a check that fails yields false, so such a path is also reported
  // as not found.
  if (path.empty() || !std::filesystem::exists(path, error)) {
    return FileOpenError::fileNotFound(path);
  }
  std::filesystem::path file = std::filesystem::absolute(path, error);
  if (error) file = path;
  if (!useApplication) {
    // No application for the file's type is a failure the user must hear of, like a missing
    // application; what the application then does with the file is its own affair.
    if (auto failure = starter_.openWithDefaultApplication(fileURI(file))) {
      return FileOpenError::workspaceOpenFailed(std::move(*failure));
    }
    return std::nullopt;
  }
  const auto application = applications_.entryPath(desktopId_);
  if (!application) return FileOpenError::applicationNotFound(desktopId_);
  if (auto failure = starter_.openFile(file, *application)) {
    return FileOpenError::workspaceOpenFailed(std::move(*failure));
  }
  return std::nullopt;
}

}  // namespace corvane
