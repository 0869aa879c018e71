#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace corvane {

/// The user's home directory: $HOME, else the password database's entry.
std::filesystem::path homeDirectory();

/// The directory that holds the program's installed resources (<prefix>/share/corvane), found
/// from the running executable's location so it works in the build tree and after install.
std::filesystem::path resourceDirectory();

/// The whole file, read with plain reads: a C++ file stream would build the locale machinery
/// first, which costs every start more than the reading does. None when the file cannot be
/// opened or read; `error`, when given, then holds the reason.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::error_code* error = nullptr);

}  // namespace corvane
