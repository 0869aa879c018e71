#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace corvane {

/// The private per-user directory of sockets and locks, or why there is none.
using RuntimeDirectory = std::variant<std::filesystem::path, std::string>;

/// $XDG_RUNTIME_DIR/corvane, or /tmp/corvane-<uid> when $XDG_RUNTIME_DIR is unset; created
/// with mode 0700. Refused unless it is a real directory (not a symlink) owned by this user
/// with no access for anyone else.
RuntimeDirectory runtimeDirectory();

}  // namespace corvane
