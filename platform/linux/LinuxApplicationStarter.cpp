/*
 * Expands a desktop entry's Exec line with links or a file, starts the resulting commands, and
 * ends the process on request. openLinks gets its commands from xdg::entryCommands first, so it
 * can report them and, in a dry run, start none; openFile goes through launchEntry, which starts
 * each command as it is expanded. In both, a failing command does not stop the ones after it, and
 * the first error is the one returned. The terminate handler is shared by the whole process, not
 * held per object.
 */
#include "platform/linux/LinuxApplicationStarter.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "Log.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ExecLine.h"
#include "platform/linux/GioServices.h"
#include "platform/linux/Launcher.h"
#include "routing/FileOpener.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// A local static is built on first use, so the handler can be set even while other globals are
// being initialised.
std::mutex& terminateMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& terminateHandler() {
  static std::function<void()> handler;
  return handler;
}

// -1 marks a character that is no hex digit, which keeps it apart from the digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file: URI, for %f/%F; none for any other link.
std::optional<std::string> localPathOfFileUri(std::string_view uri) {
  constexpr std::string_view kLocalhost = "file://localhost/";
  constexpr std::string_view kFile = "file:///";
  std::string_view encoded;
  if (uri.starts_with(kFile)) {
    encoded = uri.substr(kFile.size() - 1);
  } else if (uri.starts_with(kLocalhost)) {
    encoded = uri.substr(kLocalhost.size() - 1);
  } else {
    return std::nullopt;
  }
  // Cut before decoding, so that an escaped '?' or '#' stays part of the name: "/a%3Fb?x" becomes
  // "/a?b".
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must exist and be valid, else the '%' is kept literally. "%20" gives 2 * 16 + 0
    // = 32, a space; a trailing "%2" stays as it is.
    if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
        hexValue(encoded[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      // A zero byte would end the path early once it is passed as a C string.
      if (byte == '\0') return std::nullopt;
      path += byte;
      i += 2;
    } else {
      path += encoded[i];
    }
  }
  return path;
}

// Starts the entry's Exec line with the targets; the error text when nothing could start.
std::optional<std::string> launchEntry(const fs::path& entryFile,
                                       const std::vector<xdg::ExecTarget>& targets,
                                       const std::vector<std::string>& arguments) {
  const auto entry = xdg::DesktopEntry::load(entryFile, entryFile.stem().string());
  if (!entry) return "cannot read the desktop entry " + entryFile.string();
  const auto exec = entry->value("Exec");
  if (!exec) return entryFile.string() + " has no Exec key";
  auto parsed = xdg::ExecLine::parse(*exec);
  if (const auto* error = std::get_if<xdg::ExecError>(&parsed)) {
    return "invalid Exec in " + entryFile.string() + ": " + error->message;
  }
  const auto& line = std::get<xdg::ExecLine>(parsed);
  xdg::ExecContext context{targets, arguments, entry->value("Icon"), entry->name(),
                           entryFile.string()};
  std::optional<fs::path> workingDirectory;
  if (auto path = entry->value("Path"); path && !path->empty()) workingDirectory = *path;
  std::optional<std::string> firstError;
  for (const auto& argv : line.expand(context)) {
    auto launched = xdg::launchDetached(argv, workingDirectory);
    // Only the first failure is kept; the remaining commands are still tried.
    if (const auto* error = std::get_if<xdg::LaunchError>(&launched); error && !firstError) {
      firstError = error->message;
    }
  }
  return firstError;
}

}  // namespace

void setTerminateHandler(std::function<void()> handler) {
  std::lock_guard lock(terminateMutex());
  terminateHandler() = std::move(handler);
}

LaunchResult LinuxApplicationStarter::openLinks(const fs::path& entry,
                                                const std::vector<std::string>& links,
                                                const std::vector<std::string>& arguments,
                                                LaunchMode mode) {
  std::vector<xdg::ExecTarget> targets;
  targets.reserve(links.size());
  for (const std::string& link : links) {
    // %f wants a local path; a link that is no file is still passed as it is.
    targets.push_back({link, localPathOfFileUri(link).value_or(link)});
  }
  auto prepared = xdg::entryCommands(entry, targets, arguments);
  if (auto* error = std::get_if<xdg::LaunchError>(&prepared)) return {{}, error->message};
  auto& [commands, workingDirectory] = std::get<xdg::EntryCommands>(prepared);
  // Copies the commands, because the loop below still reads them; the result lists them even when
  // a start fails.
  LaunchResult result{commands, std::nullopt};
  for (const auto& argv : commands) {
    if (mode == LaunchMode::dryRun) {
      // A dry run checks only that each program can be found; it leaves the startup token unspent,
      // since launchDetached is not called.
      if (!argv.empty() && !xdg::findProgram(argv.front()) && !result.error) {
        result.error = "no executable program " + argv.front();
      }
      continue;
    }
    auto launched = xdg::launchDetached(argv, workingDirectory);
    if (const auto* error = std::get_if<xdg::LaunchError>(&launched); error && !result.error) {
      result.error = error->message;
    }
  }
  return result;
}

std::optional<std::string> LinuxApplicationStarter::openFile(const fs::path& file,
                                                             const fs::path& entry) {
  std::error_code error;
  // The program may start in the entry's Path directory, where a relative name would mean another
  // file. If the current directory cannot be determined, the path is passed as given.
  fs::path absolute = fs::absolute(file, error);
  if (error) absolute = file;
  return launchEntry(entry, {{fileURI(absolute), absolute.string()}}, {});
}

std::optional<std::string> LinuxApplicationStarter::openWithDefaultApplication(
    const std::string& uri) {
  return xdg::gio::launchDefaultForUri(uri);
}

void LinuxApplicationStarter::terminate() {
  std::function<void()> handler;
  {
    std::lock_guard lock(terminateMutex());
    // Copied out so that the handler runs without the lock: it may call setTerminateHandler itself
    // without deadlock, and a replacement from another thread cannot destroy it while it runs.
    handler = terminateHandler();
  }
  if (handler) {
    handler();
    // With a handler, this returns to the caller when the handler does; the process is not ended
    // here.
    return;
  }
  Log::shared().flush();
  std::exit(0);
}

}  // namespace corvane
