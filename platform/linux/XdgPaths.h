#pragma once

#include <filesystem>
#include <vector>

namespace corvane::xdg {

/// $HOME, else the password database's home directory of the current user.
std::filesystem::path homeDirectory();
/// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path dataHome();
/// $XDG_DATA_DIRS's absolute entries, else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> dataDirectories();
/// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path configHome();

}  // namespace corvane::xdg
