#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/Launcher.h"

namespace corvane {

/// One Corvane per user session. The first process holds a lock in the runtime directory and,
/// once it stays to wait for more, listens on a Unix socket beside it; later ones hand their
/// links over and exit.
class SingleInstance {
 public:
  struct HandedOver {};
  /// Links another process handed over, with the startup token it was started with: the
  /// browser started for them gets it, as it would have in that process.
  using LinksHandler =
      std::function<void(std::vector<std::string>, std::optional<xdg::StartupToken>)>;

  /// Hands `links` (and `startupToken`) to the running instance, or makes this process the
  /// instance. The error text when neither works.
  static std::variant<std::unique_ptr<SingleInstance>, HandedOver, std::string> acquire(
      const std::filesystem::path& runtimeDirectory, const std::vector<std::string>& links,
      const std::optional<xdg::StartupToken>& startupToken = std::nullopt);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// Creates the socket and accepts links from later invocations on the GLib default main
  /// context. The error text when the socket cannot be created.
  std::optional<std::string> listen(LinksHandler handler);

  /// Stops accepting and removes the socket; the lock goes with the process. Safe to call
  /// more than once, and from a path that ends the process with _exit.
  void close();

 private:
  SingleInstance(int lockFd, std::filesystem::path socketPath);
  int acceptConnections(int fd);

  int lockFd_;
  int listenFd_ = -1;
  std::filesystem::path socketPath_;
  unsigned watch_ = 0;
  LinksHandler handler_;
};

}  // namespace corvane
