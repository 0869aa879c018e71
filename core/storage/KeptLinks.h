#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// Links the picker still offered when the program was made to end (a logout): kept in a file
/// beside the preferences and offered again by the next instance, so none is lost with the
/// session. Only the instance, which holds the single-instance lock, reads or writes it.
class KeptLinks {
 public:
  explicit KeptLinks(std::filesystem::path file);

  /// `~/.local/state/corvane/unopened-links`, beside the preferences database.
  static std::filesystem::path defaultFile();

  /// Adds `links` to those kept already. The error text when they cannot be written.
  std::optional<std::string> keep(const std::vector<std::string>& links) const;
  /// The links kept, oldest first.
  std::vector<std::string> read() const;
  /// Forgets the links kept: called once they are routed again.
  void forget() const;

 private:
  std::filesystem::path file_;
};

}  // namespace corvane
