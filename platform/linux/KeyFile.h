#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::xdg {

/// An ini-style file (mimeapps.list, kdeglobals) edited in place: the lines it does not touch
/// (comments, other groups, other keys, their order) stay exactly as they were.
class KeyFileText {
 public:
  explicit KeyFileText(std::string_view text);

  std::optional<std::string> get(std::string_view group, std::string_view key) const;
  /// Replaces the key's line, or adds it at the end of the group (created when missing).
  void set(std::string_view group, std::string_view key, std::string_view value);
  /// Removes every line of the key in the group; true when there was one.
  bool remove(std::string_view group, std::string_view key);

  std::string text() const;

 private:
  std::vector<std::string> lines_;
};

/// Replaces `file` by a temporary file renamed over it, so readers see the old or the new
/// content, never a part. A symlinked file is written at its target. The error text on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               std::string_view content);

}  // namespace corvane::xdg
