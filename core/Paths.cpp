#include "Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace corvane {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return result->pw_dir;
  }
  // No home at all (a stripped-down container): the root keeps every derived path absolute.
  return "/";
}

std::filesystem::path resourceDirectory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  // <prefix>/bin/corvane -> <prefix>/share/corvane, in the build tree as after install.
  return executable.parent_path().parent_path() / "share" / "corvane";
}

std::error_code createPrivateDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return {};
  if (directory.has_relative_path() && directory.parent_path() != directory) {
    if (auto parent = createPrivateDirectories(directory.parent_path())) return parent;
  }
  if (::mkdir(directory.c_str(), 0700) == 0) {
    // An umask may take bits away even from 0700; the folder is the user's all the same.
    ::chmod(directory.c_str(), 0700);
    return {};
  }
  const int code = errno;
  // Made meanwhile by another process, or there already as what it should be.
  if (code == EEXIST && std::filesystem::is_directory(directory, error)) return {};
  return {code, std::generic_category()};
}

std::error_code writeNewPrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  int code = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  for (std::size_t done = 0; code == 0 && done < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      code = errno;
    } else if (count == 0) {
      code = EIO;
    }
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(file.c_str());
    return {code, std::generic_category()};
  }
  return {};
}

const std::error_category& fileReadCategory() {
  static const struct Category final : std::error_category {
    const char* name() const noexcept override { return "corvane file read"; }
    std::string message(int code) const override {
      switch (static_cast<FileReadError>(code)) {
        case FileReadError::notARegularFile:
          return "not a regular file";
        case FileReadError::tooLarge:
          return "larger than " + std::to_string(kMaxReadFileSize / (1024 * 1024)) + " MiB";
      }
      return "unknown error";
    }
  } category;
  return category;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::error_code* error) {
  const auto failedWith = [error](std::error_code code) -> std::optional<std::string> {
    if (error) *error = code;
    return std::nullopt;
  };
  const auto failed = [&failedWith](int code) {
    return failedWith(std::error_code(code, std::generic_category()));
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = errno;
    ::close(fd);
    return S_ISREG(info.st_mode) ? failed(code) : failedWith(FileReadError::notARegularFile);
  }
  // Read straight into the string: a large buffer on the stack would cost a short-lived
  // process fresh stack pages, and the files read here are small.
  std::string bytes(4096, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (count > 0) {
      size += static_cast<std::size_t>(count);
      // Checked as read, not from the size the file claims: /proc files claim none.
      if (size > kMaxReadFileSize) {
        ::close(fd);
        return failedWith(FileReadError::tooLarge);
      }
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

}  // namespace corvane
