#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "config/Config.h"
#include "config/ConfigEdit.h"
#include "config/TOMLParser.h"

namespace corvane {

/// The steps of replacing the file, in order: where a writer that is killed leaves the file
/// as it was (up to `beforeRename`) or with the new text (from `afterRename` on).
enum class WriteStep {
  /// The temporary file for the new text exists, empty.
  temporaryCreated,
  /// The new text is in it, perhaps not yet on disk.
  temporaryWritten,
  /// It is synced and closed.
  temporarySynced,
  /// The text it replaces is in the backup.
  backupWritten,
  beforeRename,
  /// The new text is in place; the folder is not synced yet.
  afterRename,
};

/// Makes edits in the configuration file on disk, each one whole or not at all:
///
/// - the text is edited in place (ConfigTextEditor), so the user's comments and layout stay;
/// - the new text replaces the file atomically (a temporary file in the same folder, synced,
///   renamed over it, the folder synced), with the file's mode; a symbolic link is written
///   through, so the file it points to gets the new text and the link stays;
/// - the text it replaced is kept in `backupPath(file)` beside the configured path, with the
///   same mode;
/// - Corvane's writers take turns: each holds an advisory lock on `lockPath(file)` from reading
///   the text it edits to the rename, so two processes that edit at once both get their edit in;
/// - when an editor (which takes no lock) saved the file after it was read, the edit goes into
///   what the file holds now, provided that still parses and the tables the edit finds by their
///   place still hold the entries that were read there;
/// - temporary files of a writer that was killed are removed by the next one.
class ConfigWriter {
 public:
  /// `browsers`: whether the file must have entries of its own (not beside an organisation's
  /// file, `userFileBrowsersKey`).
  explicit ConfigWriter(std::filesystem::path file, BrowsersKey browsers = BrowsersKey::required);

  /// "<file>.bak"
  static std::filesystem::path backupPath(const std::filesystem::path& file);
  /// "<file>.lock": never the file itself, which editors replace rather than write.
  static std::filesystem::path lockPath(const std::filesystem::path& file);

  /// Reads the file: the text later edits are checked against. Its configuration, or why it
  /// cannot be had (then no edit is made until a read succeeds).
  std::variant<Config, ConfigEditError> read();

  /// Makes `edit` in the file, reading it first if `read` has not; none when the file holds the
  /// edit. On any error the file is as it was.
  std::optional<ConfigEditError> apply(const ConfigEdit& edit);

  /// What to change, decided on the configuration the file holds at the moment it is written:
  /// an edit, or none to leave the file as it is.
  using Decision = std::function<std::optional<ConfigEdit>(const Config& now)>;

  /// Reads the file under the lock, asks `decide` what to change in what it holds, and makes
  /// that change, so that no other writer's edit falls between the decision and the write. When
  /// an editor saves meanwhile, `decide` is asked again on what it saved; its last answer is the
  /// one made. On any error the file is as it was.
  std::optional<ConfigEditError> update(const Decision& decide);

  /// Runs at each step of replacing the file; for tests that stop the writer there, or save the
  /// file as another program would.
  void setStepHookForTesting(std::function<void(WriteStep)> hook) { stepHook_ = std::move(hook); }

 private:
  /// The edit to make in `current`, the text the file holds now, decoded as `now`; or why not.
  using Plan = std::function<std::variant<std::optional<ConfigEdit>, ConfigEditError>(
      const std::string& current, const Config& now)>;

  std::optional<ConfigEditError> write(const Plan& plan);
  std::optional<ConfigEditError> writeOnce(const Plan& plan, const std::filesystem::path& target,
                                           bool& retry);
  void step(WriteStep reached) const;

  std::filesystem::path file_;
  BrowsersKey browsers_;
  std::optional<std::string> text_;
  Config config_;
  std::function<void(WriteStep)> stepHook_;
};

}  // namespace corvane
