#include "SingleInstance.h"

#include "GLib.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace corvane {
namespace {

// Version 2 adds the sender's startup token after the links; a sender without one still speaks
// version 1, which instances of either version understand.
constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'A', 'N', 'E', '1'};
constexpr char kMagicWithToken[8] = {'C', 'O', 'R', 'V', 'A', 'N', 'E', '2'};
constexpr std::uint32_t kMaxTokenPartBytes = 4096;
constexpr char kAck = 0x06;
constexpr std::uint32_t kMaxLinks = 4096;
constexpr std::uint32_t kMaxLinkBytes = 1u << 20;
constexpr int kIoTimeoutMs = 5000;

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!waitFor(fd, POLLOUT, kIoTimeoutMs)) return false;
    ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    if (!waitFor(fd, POLLIN, kIoTimeoutMs)) return false;
    ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (got == 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

enum class HandOver { done, noInstance, failed };

HandOver handOver(const std::filesystem::path& socketPath, const std::vector<std::string>& links,
                  const std::optional<xdg::StartupToken>& token) {
  sockaddr_un address;
  if (!makeAddress(socketPath, address)) return HandOver::noInstance;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::noInstance;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return HandOver::noInstance;
  }
  std::string message(token ? kMagicWithToken : kMagic, sizeof kMagic);
  auto putNumber = [&message](std::uint32_t value) {
    message.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  auto putText = [&](std::string_view text) {
    putNumber(static_cast<std::uint32_t>(text.size()));
    message += text;
  };
  putNumber(static_cast<std::uint32_t>(links.size()));
  for (const auto& link : links) putText(link);
  if (token) {
    putText(token->variable());
    putText(token->value);
  }
  char ack = 0;
  // No acknowledgement means the instance went away before it took the links (it was
  // ending after opening its own): the caller tries again and may become the instance.
  const bool delivered =
      writeAll(fd, message.data(), message.size()) && readAll(fd, &ack, 1) && ack == kAck;
  ::close(fd);
  return delivered ? HandOver::done : HandOver::failed;
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

std::optional<std::string> receiveText(int fd, std::uint32_t maxBytes) {
  std::uint32_t size = 0;
  if (!readAll(fd, &size, sizeof size) || size > maxBytes) return std::nullopt;
  std::string text(size, '\0');
  if (size > 0 && !readAll(fd, text.data(), size)) return std::nullopt;
  return text;
}

struct Received {
  std::vector<std::string> links;
  std::optional<xdg::StartupToken> token;
};

std::optional<Received> receiveLinks(int fd) {
  char magic[sizeof kMagic];
  std::uint32_t count = 0;
  if (!readAll(fd, magic, sizeof magic)) return std::nullopt;
  const bool withToken = std::memcmp(magic, kMagicWithToken, sizeof kMagic) == 0;
  if ((!withToken && std::memcmp(magic, kMagic, sizeof kMagic) != 0) ||
      !readAll(fd, &count, sizeof count) || count > kMaxLinks) {
    return std::nullopt;
  }
  Received received;
  received.links.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto link = receiveText(fd, kMaxLinkBytes);
    if (!link) return std::nullopt;
    received.links.push_back(std::move(*link));
  }
  if (withToken) {
    auto variable = receiveText(fd, kMaxTokenPartBytes);
    auto value = variable ? receiveText(fd, kMaxTokenPartBytes) : std::nullopt;
    if (!value) return std::nullopt;
    // A token that is none of the two kinds is dropped; the links still count.
    received.token = xdg::startupTokenFrom(*variable, *value);
  }
  return received;
}

}  // namespace

std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver, std::string>
SingleInstance::acquire(const std::filesystem::path& runtimeDirectory,
                        const std::vector<std::string>& links,
                        const std::optional<xdg::StartupToken>& startupToken) {
  const auto socketPath = runtimeDirectory / "instance.socket";
  const auto lockPath = runtimeDirectory / "instance.lock";
  sockaddr_un address;
  if (!makeAddress(socketPath, address)) return std::string("runtime directory path too long");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int lockFd = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    switch (handOver(socketPath, links, startupToken)) {
      case HandOver::done:
        if (lockFd >= 0) ::close(lockFd);
        return HandedOver{};
      case HandOver::failed:
      case HandOver::noInstance:
        break;
    }
    if (lockFd < 0) {
      lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (lockFd < 0) {
        return "cannot open " + lockPath.string() + ": " + std::strerror(errno);
      }
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
      // The socket comes later, in listen: a process that opens its one link and ends never
      // needs it, and a later one meanwhile finds no socket and asks again, as while an
      // instance is ending.
      return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, socketPath));
    }
    // Another process holds the lock: it is starting up or ending. Ask it again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (lockFd >= 0) ::close(lockFd);
  return std::string("the running Corvane did not take the links");
}

SingleInstance::SingleInstance(int lockFd, std::filesystem::path socketPath)
    : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::optional<std::string> SingleInstance::listen(LinksHandler handler) {
  handler_ = std::move(handler);
  if (listenFd_ < 0) {
    sockaddr_un address;
    makeAddress(socketPath_, address);  // its length was checked in acquire
    // The lock makes us the instance; a socket file left by one that crashed is stale.
    ::unlink(socketPath_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
      std::string error = "cannot listen on " + socketPath_.string() + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return error;
    }
    listenFd_ = fd;
  }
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

void SingleInstance::close() {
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

int SingleInstance::acceptConnections(int fd) {
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    std::optional<Received> received;
    if (peerIsSameUser(client)) received = receiveLinks(client);
    if (received) writeAll(client, &kAck, 1);
    ::close(client);
    if (received && handler_) handler_(std::move(received->links), std::move(received->token));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace corvane
