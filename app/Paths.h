#pragma once

#include <filesystem>

namespace corvane {

/// The user's home directory: $HOME, else the password database's entry.
std::filesystem::path homeDirectory();

/// The directory that holds the program's installed resources (<prefix>/share/corvane), found
/// from the running executable's location so it works in the build tree and after install.
std::filesystem::path resourceDirectory();

}  // namespace corvane
