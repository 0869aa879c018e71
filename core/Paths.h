#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane {

/// The user's home directory: $HOME, else the password database's entry.
std::filesystem::path homeDirectory();

/// The directory that holds the program's installed resources (<prefix>/share/corvane), found
/// from the running executable's location so it works in the build tree and after install.
std::filesystem::path resourceDirectory();

/// Creates the missing directories of `directory` for the user alone: mode 0700 whatever the
/// umask, since a folder others may write to lets them replace what Corvane reads from it.
/// Existing directories stay as they are. The error when one cannot be created.
std::error_code createPrivateDirectories(const std::filesystem::path& directory);

/// Creates `file`, which must not exist yet, for the user alone (mode 0600 whatever the umask)
/// and writes `bytes` to it; a file that could not be written whole is removed again.
std::error_code writeNewPrivateFile(const std::filesystem::path& file, std::string_view bytes);

/// The most `readWholeFile` reads: the files it serves (the configuration, desktop entries,
/// settings files) are a few KiB; a larger one is a mistake, or endless.
inline constexpr std::size_t kMaxReadFileSize = 4 * 1024 * 1024;

/// Why `readWholeFile` refused a file that the system would have read.
enum class FileReadError { notARegularFile = 1, tooLarge };
const std::error_category& fileReadCategory();
inline std::error_code make_error_code(FileReadError error) {
  return {static_cast<int>(error), fileReadCategory()};
}

/// The whole file, read with plain reads: a C++ file stream would build the locale machinery
/// first, which costs every start more than the reading does. Only a regular file of at most
/// kMaxReadFileSize bytes is read: a FIFO or a device is refused at once rather than waited
/// on. None when the file cannot be opened or read; `error`, when given, then holds the reason
/// (its message() says it in words).
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::error_code* error = nullptr);

}  // namespace corvane

template <>
struct std::is_error_code_enum<corvane::FileReadError> : std::true_type {};
