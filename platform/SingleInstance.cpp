#include "SingleInstance.h"

#include "GLib.h"
#include "HandOverMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits no later than `deadline`; false when it passed first or the descriptor failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&pfd, 1, millisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class Attempt {
  taken,       // the instance acknowledged and we confirmed: it has the links
  noInstance,  // nobody listens: perhaps we are to be the instance
  again,       // the instance is busy, ending or dropped us before we confirmed: ask again
  timedOut,    // the limit passed before the instance acknowledged: it will not act on them
};

Attempt handOver(const sockaddr_un& address, const std::string& message,
                 Clock::time_point deadline) {
  // Non-blocking from the start: a full listen queue must not hold the sender past its limit.
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return Attempt::noInstance;
  const int fd = socket.get();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno == EAGAIN ? Attempt::again : Attempt::noInstance;
  }
  for (std::size_t sent = 0; sent < message.size();) {
    if (!waitFor(fd, POLLOUT, deadline)) return Attempt::timedOut;
    const ssize_t written = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Attempt::again;
    }
    sent += static_cast<std::size_t>(written);
  }
  char answer = 0;
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return Attempt::timedOut;
    const ssize_t got = ::recv(fd, &answer, 1, 0);
    if (got == 1) break;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Closed without an answer: the instance was ending, or dropped us.
    return Attempt::again;
  }
  if (answer != handover::kAcknowledge) return Attempt::again;
  // The instance acts only on this byte. Once it is written the links are the instance's;
  // if it cannot be written the instance has gone and acts on nothing.
  const ssize_t confirmed = ::send(fd, &handover::kCommit, 1, MSG_NOSIGNAL);
  return confirmed == 1 ? Attempt::taken : Attempt::again;
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

struct SingleInstance::Connection {
  SingleInstance* owner = nullptr;
  int fd = -1;
  std::string buffer;
  // Set once acknowledged; a version 3 sender must still confirm.
  std::optional<handover::Message> acknowledged;
  unsigned ioWatch = 0;
  unsigned timer = 0;
};

std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver,
             SingleInstance::Unavailable, std::string>
SingleInstance::acquire(const std::filesystem::path& runtimeDirectory,
                        const std::vector<std::string>& links,
                        const std::optional<xdg::StartupToken>& startupToken,
                        std::chrono::milliseconds limit) {
  const auto socketPath = runtimeDirectory / "instance.socket";
  const auto lockPath = runtimeDirectory / "instance.lock";
  sockaddr_un address;
  if (!makeAddress(socketPath, address)) {
    return Unavailable{"the runtime directory's path is too long for a socket: " +
                       runtimeDirectory.string()};
  }
  // Every link is routed, so all of them go or none: links beyond one message's limit are
  // refused as a whole below rather than cut silently.
  const auto message = handover::encode(links, startupToken);

  const auto deadline = Clock::now() + limit;
  int lockFd = -1;
  auto result = [&lockFd](auto value)
      -> std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unavailable, std::string> {
    if (lockFd >= 0) ::close(lockFd);
    return value;
  };
  for (;;) {
    switch (message ? handOver(address, *message, deadline) : Attempt::noInstance) {
      case Attempt::taken:
        return result(HandedOver{});
      case Attempt::timedOut:
        return result(std::string("the running Corvane did not take the links"));
      case Attempt::noInstance:
      case Attempt::again:
        break;
    }
    if (lockFd < 0) {
      lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (lockFd < 0) {
        return Unavailable{"cannot open " + lockPath.string() + ": " + std::strerror(errno)};
      }
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
      // The socket comes later, in listen: a process that opens its one link and ends never
      // needs it, and a later one meanwhile finds no socket and asks again, as while an
      // instance is ending.
      return std::unique_ptr<SingleInstance>(
          new SingleInstance(std::exchange(lockFd, -1), socketPath));
    }
    if (!message) {
      return result(std::string("the links are too long to hand to the running Corvane"));
    }
    if (Clock::now() >= deadline) {
      return result(std::string("the running Corvane did not take the links"));
    }
    // Another process holds the lock: it is starting up, busy or ending. Ask it again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SingleInstance::SingleInstance(int lockFd, std::filesystem::path socketPath)
    : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::optional<std::string> SingleInstance::bind() {
  if (listenFd_ >= 0) return std::nullopt;
  sockaddr_un address;
  makeAddress(socketPath_, address);  // its length was checked in acquire
  // The lock makes us the instance; a socket file left by one that crashed is stale.
  ::unlink(socketPath_.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A burst of launches queues here while this process routes its own links.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    std::string error = "cannot listen on " + socketPath_.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return error;
  }
  listenFd_ = fd;
  return std::nullopt;
}

bool SingleInstance::hasWaitingSenders() const {
  if (listenFd_ < 0) return false;
  pollfd pfd{listenFd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

std::optional<std::string> SingleInstance::listen(LinksHandler handler) {
  handler_ = std::move(handler);
  if (auto error = bind()) return error;
  if (watch_ == 0) {
    watch_ = glib::functions().unixFdAdd(
        listenFd_, G_IO_IN,
        [](int fd, GIOCondition, gpointer self) -> gboolean {
          return static_cast<SingleInstance*>(self)->acceptConnections(fd);
        },
        this);
  }
  return std::nullopt;
}

void SingleInstance::stopListening() {
  if (watch_ != 0) {
    glib::functions().sourceRemove(watch_);
    watch_ = 0;
  }
  if (listenFd_ >= 0) {
    ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

void SingleInstance::close() {
  stopListening();
  // Unconfirmed senders see the connection close and ask again; the next instance answers.
  while (!connections_.empty()) drop(*connections_.front());
}

void SingleInstance::finishHandOvers() {
  stopListening();
  std::vector<Connection*> acknowledged;
  for (const auto& connection : connections_) {
    if (connection->acknowledged) acknowledged.push_back(connection.get());
  }
  for (Connection* connection : acknowledged) {
    // Once reading is shut, a confirmation still to come fails at the sender, who then tries
    // again; one that came before is read here. Either way the link is taken exactly once.
    ::shutdown(connection->fd, SHUT_RD);
    char byte = 0;
    if (::recv(connection->fd, &byte, 1, MSG_DONTWAIT) == 1 && byte == handover::kCommit) {
      deliver(*connection);
    }
  }
  while (!connections_.empty()) drop(*connections_.front());
}

int SingleInstance::acceptConnections(int fd) {
  for (;;) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) break;
    if (!peerIsSameUser(client)) {
      ::close(client);
      continue;
    }
    auto accepted = std::make_unique<Connection>();
    accepted->owner = this;
    accepted->fd = client;
    accepted->ioWatch = glib::functions().unixFdAdd(
        client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer data) -> gboolean {
          auto* connection = static_cast<Connection*>(data);
          connection->owner->receive(*connection);
          // When the connection ended, its watch is already removed and this is ignored.
          return G_SOURCE_CONTINUE;
        },
        accepted.get());
    connections_.push_back(std::move(accepted));
    restartDeadline(*connections_.back());
  }
  return G_SOURCE_CONTINUE;
}

void SingleInstance::restartDeadline(Connection& connection) {
  if (connection.timer != 0) glib::functions().sourceRemove(connection.timer);
  connection.timer = glib::functions().timeoutAdd(
      static_cast<guint>(kPeerStepLimit.count()),
      [](gpointer data) -> gboolean {
        auto* expired = static_cast<Connection*>(data);
        expired->timer = 0;
        expired->owner->expire(*expired);
        return G_SOURCE_REMOVE;
      },
      &connection);
}

void SingleInstance::receive(Connection& connection) {
  bool closed = false;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      connection.buffer.append(chunk, static_cast<std::size_t>(got));
      if (connection.buffer.size() > handover::kMaxMessageBytes) return end(connection);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }

  if (!connection.acknowledged) {
    auto decoded = handover::decode(connection.buffer);
    auto* complete = std::get_if<handover::Decoded>(&decoded);
    // A sender that went away before its answer reports failure; acting now would open a link
    // it calls lost.
    if (!complete || closed) {
      if (closed || std::holds_alternative<handover::Invalid>(decoded)) end(connection);
      return;
    }
    // One sender at a time between acknowledgement and confirmation, the others waiting their
    // turn: a sender told its links are taken has them started within one round trip, rather
    // than behind every other sender of a burst, and a process killed in between loses at most
    // that one's.
    if (awaitingCommit_ && awaitingCommit_ != &connection) return;
    if (::send(connection.fd, &handover::kAcknowledge, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      return end(connection);
    }
    connection.buffer.erase(0, complete->size);
    connection.acknowledged = std::move(complete->message);
    // Senders before version 3 do not confirm: for them the acknowledgement is the hand-over.
    if (!connection.acknowledged->awaitsCommit) return deliver(connection);
    awaitingCommit_ = &connection;
    restartDeadline(connection);
  }
  if (!connection.buffer.empty()) {
    if (connection.buffer.front() == handover::kCommit) return deliver(connection);
    return end(connection);
  }
  if (closed) end(connection);
}

void SingleInstance::expire(Connection& connection) {
  // A confirmation that arrived just as the time ran out still counts.
  if (connection.acknowledged) {
    char byte = 0;
    if (::recv(connection.fd, &byte, 1, MSG_DONTWAIT) == 1 && byte == handover::kCommit) {
      return deliver(connection);
    }
  }
  end(connection);
}

void SingleInstance::deliver(Connection& connection) {
  handover::Message message = std::move(*connection.acknowledged);
  // Gone from the list before the handler runs: a handler that ends the process finds no
  // hand-over in progress.
  auto idle = idle_;
  drop(connection);
  if (handler_) handler_(std::move(message.links), std::move(message.startupToken));
  if (connections_.empty() && idle) idle();
  acknowledgeNext();
}

void SingleInstance::end(Connection& connection) {
  drop(connection);
  if (connections_.empty() && idle_) idle_();
  acknowledgeNext();
}

void SingleInstance::acknowledgeNext() {
  if (awaitingCommit_ || listenFd_ < 0) return;
  // The first sender, in the order they came, whose whole message has arrived.
  for (const auto& waiting : connections_) {
    if (!waiting->acknowledged &&
        std::holds_alternative<handover::Decoded>(handover::decode(waiting->buffer))) {
      return receive(*waiting);
    }
  }
}

void SingleInstance::drop(Connection& connection) {
  if (awaitingCommit_ == &connection) awaitingCommit_ = nullptr;
  if (connection.ioWatch != 0) glib::functions().sourceRemove(connection.ioWatch);
  if (connection.timer != 0) glib::functions().sourceRemove(connection.timer);
  ::close(connection.fd);
  connections_.remove_if([&connection](const auto& c) { return c.get() == &connection; });
}

}  // namespace corvane
