#include "config/ConfigWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "Paths.h"
#include "config/ConfigTextEditor.h"
#include "config/TOMLParser.h"

namespace corvane {

namespace {

using Reason = ConfigEditError::Reason;

/// How often an edit is made again when another program saves the file while it is written.
constexpr int kAttempts = 3;

/// What follows a file's name in the name of a temporary file for it: ours alone, so that the
/// leftovers of a killed writer can be told from anything else in the folder (mkstemp fills the
/// six X with letters and digits).
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::string_view kTemporaryFill = "XXXXXX";

std::error_code lastError() {
  return {errno, std::generic_category()};
}

/// Writes `bytes` to a new file in `folder` named after `name`, with `mode`, and syncs it; its
/// path, or the error (then nothing is left behind). `step`, when given, is told of each step.
std::variant<std::filesystem::path, std::error_code> writeTemporary(
    const std::filesystem::path& folder, const std::string& name, std::string_view bytes,
    mode_t mode, const std::function<void(WriteStep)>& step = {}) {
  std::string path =
      (folder / (name + std::string(kTemporaryInfix) + std::string(kTemporaryFill))).string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return lastError();
  if (step) step(WriteStep::temporaryCreated);
  std::error_code error;
  if (::fchmod(fd, mode) != 0) error = lastError();
  for (std::size_t done = 0; !error && done < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      error = lastError();
    } else if (count == 0) {
      error = std::make_error_code(std::errc::io_error);
    }
  }
  if (!error && step) step(WriteStep::temporaryWritten);
  if (!error && ::fsync(fd) != 0) error = lastError();
  if (::close(fd) != 0 && !error) error = lastError();
  if (error) {
    ::unlink(path.c_str());
    return error;
  }
  if (step) step(WriteStep::temporarySynced);
  return std::filesystem::path(path);
}

/// Whether `entry` is a temporary file that a writer made for `name`.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
  const std::size_t prefix = name.size() + kTemporaryInfix.size();
  if (entry.size() != prefix + kTemporaryFill.size()) return false;
  if (!entry.starts_with(name) ||
      entry.compare(name.size(), kTemporaryInfix.size(), kTemporaryInfix) != 0) {
    return false;
  }
  for (std::size_t i = prefix; i < entry.size(); ++i) {
    const char c = entry[i];
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

/// Removes what writers that were killed left of their temporary files for `name` in `folder`.
/// Only under the lock: then no writer is writing one.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!isTemporaryOf(path.filename().string(), name)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
      ::unlink(path.c_str());
    }
  }
}

/// So that a rename survives a crash; a file system that cannot sync a folder is no error.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// The lock Corvane's writers take turns with; released when it goes, or when its process ends
/// however it ends.
class WriterLock {
 public:
  /// Waits for the lock on `path`, making the file (for the user alone) when it is missing. A
  /// writer holds it for a few file operations, so the wait is short.
  static std::variant<WriterLock, std::error_code> take(const std::filesystem::path& path) {
    // Not through a symbolic link: the lock file is ours, beside the configuration.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lastError();
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const auto error = lastError();
      ::close(fd);
      return error;
    }
    return WriterLock(fd);
  }

  WriterLock(WriterLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit WriterLock(int fd) : fd_(fd) {}
  int fd_;
};

/// Whether `place` holds the same entry in both: a browser by its name and profile (what the
/// pin stores too), a rule or a rewrite, which have no name, by all they say.
bool sameEntry(const Config& read, const Config& now, const TablePlace& place) {
  const auto same = [&place](const auto& before, const auto& after, const auto& key) {
    return place.index < before.size() && place.index < after.size() &&
           key(before[place.index]) == key(after[place.index]);
  };
  const auto whole = [](const auto& table) { return table; };
  switch (place.array) {
    case TableArray::browsers:
      return same(read.browsers, now.browsers, [](const Browser& b) { return b.entryKey(); });
    case TableArray::rules:
      return same(read.rules, now.rules, whole);
    case TableArray::rewrites:
      return same(read.rewrites, now.rewrites, whole);
  }
  return false;
}

}  // namespace

ConfigWriter::ConfigWriter(std::filesystem::path file, BrowsersKey browsers)
    : file_(std::move(file)), browsers_(browsers) {}

std::filesystem::path ConfigWriter::backupPath(const std::filesystem::path& file) {
  std::filesystem::path backup = file;
  backup += ".bak";
  return backup;
}

std::filesystem::path ConfigWriter::lockPath(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

std::variant<Config, ConfigEditError> ConfigWriter::read() {
  std::error_code error;
  auto text = readWholeFile(file_, &error);
  if (!text) {
    return ConfigEditError{
        Reason::unreadable, "Could not read the file: " + error.message(), {}, file_};
  }
  auto decoded = decodeConfigText(*text, browsers_);
  if (auto* failed = std::get_if<ConfigError>(&decoded)) {
    return ConfigEditError{Reason::doesNotParse, failed->description(), failed->position(), file_};
  }
  text_ = std::move(text);
  config_ = std::get<Config>(decoded);
  return config_;
}

std::optional<ConfigEditError> ConfigWriter::apply(const ConfigEdit& edit) {
  if (!text_) {
    auto read = this->read();
    if (auto* error = std::get_if<ConfigEditError>(&read)) return *error;
  }
  return write(
      [this, &edit](const std::string& current,
                    const Config& now) -> std::variant<std::optional<ConfigEdit>, ConfigEditError> {
        if (current == *text_) return edit;
        // Saved by an editor or another writer since it was read: the edit goes into what it holds
        // now, where the tables it finds by their place must still be the ones that were read.
        for (const TablePlace& place : addressedTables(edit)) {
          if (sameEntry(config_, now, place)) continue;
          const std::string label =
              std::string(tableArrayKey(place.array)) + "[" + std::to_string(place.index) + "]";
          return ConfigEditError{Reason::changedOnDisk,
                                 "The file changed since Corvane read it, and " + label +
                                     " is no longer the entry it was there.",
                                 {},
                                 file_};
        }
        return edit;
      });
}

std::optional<ConfigEditError> ConfigWriter::update(const Decision& decide) {
  return write(
      [&decide](const std::string&,
                const Config& now) -> std::variant<std::optional<ConfigEdit>, ConfigEditError> {
        return decide(now);
      });
}

void ConfigWriter::step(WriteStep reached) const {
  if (stepHook_) stepHook_(reached);
}

std::optional<ConfigEditError> ConfigWriter::write(const Plan& plan) {
  // The file a link points to gets the new text; the link stays a link.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(file_, error);
  if (error) {
    return ConfigEditError{
        Reason::unreadable, "Could not read the file: " + error.message(), {}, file_};
  }
  auto lock = WriterLock::take(lockPath(file_));
  if (auto* lockError = std::get_if<std::error_code>(&lock)) {
    return ConfigEditError{Reason::writeFailed,
                           "Could not take the lock " + lockPath(file_).string() +
                               " that Corvane's writers take turns with: " + lockError->message(),
                           {},
                           file_};
  }
  removeStaleTemporaries(target.parent_path(), target.filename().string());
  const std::filesystem::path backup = backupPath(file_);
  removeStaleTemporaries(backup.parent_path(), backup.filename().string());

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    auto result = writeOnce(plan, target, retry);
    if (!retry) return result;
  }
  return ConfigEditError{Reason::changedOnDisk,
                         "The file kept changing while Corvane wrote it, so it left it as it "
                         "was; the change can be made again.",
                         {},
                         file_};
}

std::optional<ConfigEditError> ConfigWriter::writeOnce(const Plan& plan,
                                                       const std::filesystem::path& target,
                                                       bool& retry) {
  const auto failed = [this](Reason reason, std::string description, SourcePosition position = {}) {
    return ConfigEditError{reason, std::move(description), position, file_};
  };
  std::error_code error;
  const auto current = readWholeFile(target, &error);
  if (!current) return failed(Reason::unreadable, "Could not read the file: " + error.message());
  auto decoded = decodeConfigText(*current, browsers_);
  if (auto* broken = std::get_if<ConfigError>(&decoded)) {
    const bool changed = text_ && *current != *text_;
    return failed(
        Reason::doesNotParse,
        (changed ? "The file changed since Corvane read it and cannot be read now: " : "") +
            broken->description(),
        broken->position());
  }
  const Config& now = std::get<Config>(decoded);
  auto planned = plan(*current, now);
  if (auto* refused = std::get_if<ConfigEditError>(&planned)) return *refused;
  const auto& edit = std::get<std::optional<ConfigEdit>>(planned);
  if (!edit) {
    text_ = current;
    config_ = now;
    return std::nullopt;
  }
  auto edited = ConfigTextEditor::apply(*current, *edit, browsers_);
  if (auto* refused = std::get_if<ConfigEditError>(&edited)) {
    refused->file = file_;
    return *refused;
  }
  const std::string& text = std::get<std::string>(edited);
  if (text == *current) {
    text_ = current;
    config_ = now;
    return std::nullopt;
  }

  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return failed(Reason::unreadable, "Could not read the file: " + lastError().message());
  }
  const mode_t mode = info.st_mode & 07777;
  const std::filesystem::path folder = target.parent_path();
  auto written = writeTemporary(folder, target.filename().string(), text, mode,
                                [this](WriteStep reached) { step(reached); });
  if (auto* writeError = std::get_if<std::error_code>(&written)) {
    return failed(Reason::writeFailed,
                  "Could not write the new text beside the file: " + writeError->message());
  }
  const std::filesystem::path temporary = std::get<std::filesystem::path>(written);

  // An editor takes no lock: a save of its meanwhile would be lost by the rename. The edit is
  // then made again in what it saved; checked before the backup, and once more right before the
  // rename, which leaves the least time for a save to fall in unseen.
  const auto savedMeanwhile = [&] {
    const auto again = readWholeFile(target, &error);
    if (again && *again == *current) return false;
    ::unlink(temporary.c_str());
    retry = true;
    return true;
  };
  if (savedMeanwhile()) return std::nullopt;

  const std::filesystem::path backup = backupPath(file_);
  auto backupWritten =
      writeTemporary(backup.parent_path(), backup.filename().string(), *current, mode);
  std::error_code backupError;
  if (auto* writeError = std::get_if<std::error_code>(&backupWritten)) {
    backupError = *writeError;
  } else if (::rename(std::get<std::filesystem::path>(backupWritten).c_str(), backup.c_str()) !=
             0) {
    backupError = lastError();
    ::unlink(std::get<std::filesystem::path>(backupWritten).c_str());
  }
  if (backupError) {
    ::unlink(temporary.c_str());
    return failed(Reason::writeFailed, "Could not keep the previous text in " + backup.string() +
                                           ": " + backupError.message());
  }
  step(WriteStep::backupWritten);

  if (savedMeanwhile()) return std::nullopt;
  step(WriteStep::beforeRename);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto renameError = lastError();
    ::unlink(temporary.c_str());
    return failed(Reason::writeFailed, "Could not replace the file: " + renameError.message());
  }
  step(WriteStep::afterRename);
  syncFolder(folder);
  if (backup.parent_path() != folder) syncFolder(backup.parent_path());

  text_ = text;
  config_ = std::get<Config>(decodeConfigText(text, browsers_));
  return std::nullopt;
}

}  // namespace corvane
