#include "config/ConfigWriter.h"

#include <fcntl.h>
#include <stdlib.h>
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

std::error_code lastError() {
  return {errno, std::generic_category()};
}

/// Writes `bytes` to a new file in `folder` named after `name`, with `mode`, and syncs it; its
/// path, or the error (then nothing is left behind).
std::variant<std::filesystem::path, std::error_code> writeTemporary(
    const std::filesystem::path& folder, const std::string& name, std::string_view bytes,
    mode_t mode) {
  std::string path = (folder / (name + ".XXXXXX")).string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return lastError();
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
  if (!error && ::fsync(fd) != 0) error = lastError();
  if (::close(fd) != 0 && !error) error = lastError();
  if (error) {
    ::unlink(path.c_str());
    return error;
  }
  return std::filesystem::path(path);
}

/// So that a rename survives a crash; a file system that cannot sync a folder is no error.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::variant<Config, ConfigError> decode(std::string_view text) {
  try {
    return TOMLParser::parseText(text);
  } catch (const ConfigError& error) {
    return error;
  }
}

/// Whether `place` holds the same entry in both: a browser by its name and profile (what the
/// pin stores too), a rule, which has no name, by all it says.
bool sameEntry(const Config& read, const Config& now, const TablePlace& place) {
  if (place.array == TableArray::browsers) {
    return place.index < read.browsers.size() && place.index < now.browsers.size() &&
           read.browsers[place.index].entryKey() == now.browsers[place.index].entryKey();
  }
  return place.index < read.rules.size() && place.index < now.rules.size() &&
         read.rules[place.index] == now.rules[place.index];
}

}  // namespace

ConfigWriter::ConfigWriter(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path ConfigWriter::backupPath(const std::filesystem::path& file) {
  std::filesystem::path backup = file;
  backup += ".bak";
  return backup;
}

std::variant<Config, ConfigEditError> ConfigWriter::read() {
  std::error_code error;
  auto text = readWholeFile(file_, &error);
  if (!text) {
    return ConfigEditError{
        Reason::unreadable, "Could not read the file: " + error.message(), {}, file_};
  }
  auto decoded = decode(*text);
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
  // The file a link points to gets the new text; the link stays a link.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(file_, error);
  if (error) {
    return ConfigEditError{
        Reason::unreadable, "Could not read the file: " + error.message(), {}, file_};
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    auto result = applyOnce(edit, target, retry);
    if (!retry) return result;
  }
  return ConfigEditError{Reason::changedOnDisk,
                         "The file kept changing while Corvane wrote it, so it left it as it "
                         "was; the change can be made again.",
                         {},
                         file_};
}

std::optional<ConfigEditError> ConfigWriter::applyOnce(const ConfigEdit& edit,
                                                       const std::filesystem::path& target,
                                                       bool& retry) {
  const auto failed = [this](Reason reason, std::string description, SourcePosition position = {}) {
    return ConfigEditError{reason, std::move(description), position, file_};
  };
  std::error_code error;
  const auto current = readWholeFile(target, &error);
  if (!current) return failed(Reason::unreadable, "Could not read the file: " + error.message());
  if (*current != *text_) {
    // Saved by an editor since it was read: the edit goes into what it holds now, where the
    // tables it finds by their place must still be the ones that were read.
    auto now = decode(*current);
    if (auto* broken = std::get_if<ConfigError>(&now)) {
      return failed(
          Reason::doesNotParse,
          "The file changed since Corvane read it and cannot be read now: " + broken->description(),
          broken->position());
    }
    for (const TablePlace& place : addressedTables(edit)) {
      if (sameEntry(config_, std::get<Config>(now), place)) continue;
      const std::string label =
          std::string(tableArrayKey(place.array)) + "[" + std::to_string(place.index) + "]";
      return failed(Reason::changedOnDisk, "The file changed since Corvane read it, and " + label +
                                               " is no longer the entry it was there.");
    }
  }
  auto edited = ConfigTextEditor::apply(*current, edit);
  if (auto* refused = std::get_if<ConfigEditError>(&edited)) {
    refused->file = file_;
    return *refused;
  }
  const std::string& text = std::get<std::string>(edited);
  if (text == *current) {
    text_ = current;
    return std::nullopt;
  }

  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return failed(Reason::unreadable, "Could not read the file: " + lastError().message());
  }
  const mode_t mode = info.st_mode & 07777;
  const std::filesystem::path folder = target.parent_path();
  auto written = writeTemporary(folder, target.filename().string(), text, mode);
  if (auto* writeError = std::get_if<std::error_code>(&written)) {
    return failed(Reason::writeFailed,
                  "Could not write the new text beside the file: " + writeError->message());
  }
  const std::filesystem::path temporary = std::get<std::filesystem::path>(written);
  if (beforeReplace_) beforeReplace_();

  // A save by another program meanwhile would be lost by the rename: make the edit again in
  // what that saved instead.
  const auto again = readWholeFile(target, &error);
  if (!again || *again != *current) {
    ::unlink(temporary.c_str());
    retry = true;
    return std::nullopt;
  }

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

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto renameError = lastError();
    ::unlink(temporary.c_str());
    return failed(Reason::writeFailed, "Could not replace the file: " + renameError.message());
  }
  syncFolder(folder);
  if (backup.parent_path() != folder) syncFolder(backup.parent_path());

  text_ = text;
  config_ = std::get<Config>(decode(text));
  return std::nullopt;
}

}  // namespace corvane
