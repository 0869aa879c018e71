#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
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
///
/// A hand-over is taken exactly once: the instance acknowledges a whole message, the sender
/// confirms, and only a confirmed message is acted on. A sender that gives up before it
/// confirms has not handed anything over, whatever the instance received.
class SingleInstance {
 public:
  struct HandedOver {};
  /// There is no usable place for the lock and the socket; the process can still serve its own
  /// links, alone.
  struct Unavailable {
    std::string reason;
  };
  /// Links another process handed over, with the startup token it was started with: the
  /// browser started for them gets it, as it would have in that process.
  using LinksHandler =
      std::function<void(std::vector<std::string>, std::optional<xdg::StartupToken>)>;

  /// How long a sender waits for the running instance to take its links.
  static constexpr std::chrono::milliseconds kHandOverLimit{10000};
  /// How long the instance waits for each step of one sender before it drops the connection.
  static constexpr std::chrono::milliseconds kPeerStepLimit{5000};

  /// Hands `links` (and `startupToken`) to the running instance, or makes this process the
  /// instance. The error text when another instance runs but did not take the links within
  /// `limit`.
  static std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unavailable, std::string>
  acquire(const std::filesystem::path& runtimeDirectory, const std::vector<std::string>& links,
          const std::optional<xdg::StartupToken>& startupToken = std::nullopt,
          std::chrono::milliseconds limit = kHandOverLimit);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// Creates the socket, so that later invocations queue on it instead of waiting for the lock:
  /// called as soon as the lock is held. The error text when the socket cannot be created.
  std::optional<std::string> bind();
  /// Accepts links from later invocations on the GLib default main context (creating the
  /// socket first when `bind` was not called). The error text when the socket cannot be created.
  std::optional<std::string> listen(LinksHandler handler);
  /// True when a later invocation has connected and not been accepted yet.
  bool hasWaitingSenders() const;

  /// True while a sender is between connecting and confirming: its links may still come.
  bool receiving() const { return !connections_.empty(); }
  /// Called when the last open hand-over ends, whether or not it brought links.
  void onIdle(std::function<void()> handler) { idle_ = std::move(handler); }

  /// Stops accepting for good, as the process is about to end: a sender that has confirmed
  /// its links has them acted on now; every other sender is dropped and tries again, and can no
  /// longer confirm to this process.
  void finishHandOvers();

  /// Stops accepting, drops hand-overs in progress (their senders try again and find the next
  /// instance) and removes the socket; the lock goes with the process. Safe to call more than
  /// once, and from a path that ends the process with _exit.
  void close();

 private:
  struct Connection;

  SingleInstance(int lockFd, std::filesystem::path socketPath);
  // Removes the socket: later senders find no instance and ask for the lock.
  void stopListening();
  int acceptConnections(int fd);
  void receive(Connection& connection);
  void expire(Connection& connection);
  void end(Connection& connection);
  // Closes the connection and forgets it, telling nobody.
  void drop(Connection& connection);
  void deliver(Connection& connection);
  // Acknowledges the next sender waiting for its turn, if any.
  void acknowledgeNext();
  void restartDeadline(Connection& connection);

  int lockFd_;
  int listenFd_ = -1;
  std::filesystem::path socketPath_;
  unsigned watch_ = 0;
  LinksHandler handler_;
  std::function<void()> idle_;
  std::list<std::unique_ptr<Connection>> connections_;
  // The one sender acknowledged and not yet confirmed.
  Connection* awaitingCommit_ = nullptr;
};

}  // namespace corvane
