// Short-link expansion against a real HTTP/1.1 server on 127.0.0.1, started by the test.
// Nothing but loopback is contacted (the .invalid name is looked up in an isolated network).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "Dispatcher.h"
#include "url/LinkResolver.h"
#include "url/URLCleaner.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// libcurl honours the proxy variables; a proxy in the environment must not see (or answer
// for) the loopback server or the .invalid name. Runs before main, while single-threaded.
const bool proxiesCleared = [] {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

/// A small HTTP/1.1 server on an ephemeral loopback port. Every connection gets one answer and
/// is closed. Paths: /short (301 to /final), /twice (302 to "short", relative), /final and
/// /plain (200), /nohead (405),
/// /error (500), /hang (never answers), /wait (answers 200 once `release` is called),
/// /empty (closes without a byte), /garbage (not HTTP), /loop (redirects to itself),
/// /tofile (redirects to a file: URL), /cookie (sets a cookie, redirects to /final);
/// anything else 404. It lives at most `lifetime`, whatever the test does.
class TestHttpServer {
 public:
  explicit TestHttpServer(std::chrono::seconds lifetime = 60s)
      : deadline_(Clock::now() + lifetime) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    acceptor_.join();  // no handler is added after this
    for (auto& handler : handlers_) handler.join();
    close(listener_);
  }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  /// Lets the held /wait requests answer.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  /// Request lines ("HEAD /short") in the order they arrived.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
  }

  /// The full header block of the `index`-th request.
  std::string requestHead(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < requestHeads_.size() ? requestHeads_[index] : std::string();
  }

  /// Waits until `count` requests arrived; false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requestLines_.size() >= count; });
  }

  /// Waits until `count` answers have been sent and their connections closed.
  bool waitForAnswers(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answered_ >= count; });
  }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_ || Clock::now() >= deadline_;
  }

  void acceptLoop() {
    while (!stopping()) {
      pollfd entry{listener_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handlers_.emplace_back([this, connection] {
        serve(connection);
        close(connection);
        {
          std::lock_guard lock(mutex_);
          ++answered_;
        }
        changed_.notify_all();
      });
    }
  }

  std::optional<std::string> readHead(int connection) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      if (stopping()) return std::nullopt;
      pollfd entry{connection, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      ssize_t received = recv(connection, buffer, sizeof buffer, 0);
      if (received <= 0) return std::nullopt;
      head.append(buffer, static_cast<std::size_t>(received));
    }
    return head;
  }

  static void sendAll(int connection, std::string_view data) {
    while (!data.empty()) {
      ssize_t sent = send(connection, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  static void answer(int connection, bool head, std::string_view status,
                     std::string_view extraHeaders = {}) {
    const std::string_view body = "ok\n";
    std::string response =
        "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extraHeaders) +
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (!head) response += body;
    sendAll(connection, response);
  }

  // Holds the connection open until `until` holds, the server stops or its lifetime ends.
  template <typename Predicate>
  bool holdUntil(Predicate until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline_, [&] { return stopping_ || until(); });
    return until();
  }

  void serve(int connection) {
    auto requestHead = readHead(connection);
    if (!requestHead) return;
    const std::string line = requestHead->substr(0, requestHead->find("\r\n"));
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    const std::string method = line.substr(0, firstSpace);
    const std::string path = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    {
      std::lock_guard lock(mutex_);
      requestLines_.push_back(method + " " + path);
      requestHeads_.push_back(*requestHead);
    }
    changed_.notify_all();

    const bool head = method == "HEAD";
    if (path == "/short") {
      answer(connection, head, "301 Moved Permanently", "Location: /final\r\n");
    } else if (path == "/twice") {
      // Relative to this path's folder: "/short".
      answer(connection, head, "302 Found", "Location: short\r\n");
    } else if (path == "/final" || path == "/plain") {
      answer(connection, head, "200 OK");
    } else if (path == "/nohead") {
      answer(connection, head, "405 Method Not Allowed", "Allow: GET\r\n");
    } else if (path == "/error") {
      answer(connection, head, "500 Internal Server Error");
    } else if (path == "/hang") {
      holdUntil([] { return false; });
    } else if (path == "/wait") {
      if (holdUntil([this] { return released_; })) answer(connection, head, "200 OK");
    } else if (path == "/empty") {
      // Closed without a byte.
    } else if (path == "/garbage") {
      sendAll(connection, "this is not HTTP\r\n\r\n");
    } else if (path == "/loop") {
      answer(connection, head, "302 Found", "Location: /loop\r\n");
    } else if (path == "/tofile") {
      answer(connection, head, "302 Found", "Location: file:///etc/hostname\r\n");
    } else if (path == "/cookie") {
      answer(connection, head, "302 Found", "Set-Cookie: hop=1; Path=/\r\nLocation: /final\r\n");
    } else {
      answer(connection, head, "404 Not Found");
    }
  }

  const Clock::time_point deadline_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // touched by the acceptor only, until it is joined

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<std::string> requestLines_;
  std::vector<std::string> requestHeads_;
  std::size_t answered_ = 0;
};

/// A dispatcher whose queue the test drains on its own thread.
class QueueDispatcher : public Dispatcher {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
  }

  /// Runs one posted item on the calling thread; false when none came within `timeout`.
  bool runOne(std::chrono::milliseconds timeout) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

std::string successOf(const ResolveResult& result) {
  if (const auto* link = std::get_if<std::string>(&result)) return *link;
  ADD_FAILURE() << "expected a link, got the error " << std::get<ResolveError>(result).description;
  return {};
}

ResolveError errorOf(const ResolveResult& result) {
  if (const auto* error = std::get_if<ResolveError>(&result)) return *error;
  ADD_FAILURE() << "expected an error, got the link " << std::get<std::string>(result);
  return {ResolveError::Kind::other, {}};
}

void expectError(const ResolveResult& result, ResolveError::Kind kind, const std::string& link) {
  const ResolveError error = errorOf(result);
  EXPECT_EQ(kindName(error.kind), kindName(kind)) << error.description;
  // A log line ("error " + description) says what failed and for which link.
  EXPECT_EQ(error.description.rfind(std::string(kindName(kind)) + ": ", 0), 0u)
      << error.description;
  EXPECT_NE(error.description.find(link), std::string::npos) << error.description;
}

/// A loopback port with nothing listening on it.
int closedPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

class URLResolverTest : public ::testing::Test {
 protected:
  TestHttpServer server;
};

TEST_F(URLResolverTest, FollowsRedirectToTheFinalAddress) {
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/short"))), server.url("/final"));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"HEAD /short", "HEAD /final"}));
}

TEST_F(URLResolverTest, TellsEachRedirectAsAnAbsoluteLink) {
  std::vector<std::string> redirects;
  EXPECT_EQ(successOf(URLCleaner::resolveURLWithRedirects(server.url("/twice"), redirects)),
            server.url("/final"));
  EXPECT_EQ(redirects, (std::vector<std::string>{server.url("/short"), server.url("/final")}));
  EXPECT_EQ(successOf(URLCleaner::resolveURLWithRedirects(server.url("/plain"), redirects)),
            server.url("/plain"));
  EXPECT_EQ(redirects, std::vector<std::string>{});
}

TEST_F(URLResolverTest, ReturnsTheLinkWithoutRedirect) {
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/plain"))), server.url("/plain"));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"HEAD /plain"}));
}

TEST_F(URLResolverTest, KeepsTheQueryOfTheLink) {
  const std::string link = server.url("/plain?utm_source=x&id=7");
  EXPECT_EQ(successOf(URLCleaner::resolveURL(link)), link);
}

TEST_F(URLResolverTest, MethodNotAllowedStillYieldsTheURL) {
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/nohead"))), server.url("/nohead"));
  // No GET is tried after the 405.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"HEAD /nohead"}));
}

TEST_F(URLResolverTest, AnyStatusYieldsTheURL) {
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/error"))), server.url("/error"));
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/missing"))), server.url("/missing"));
}

TEST_F(URLResolverTest, SendsCookiesAlongTheRedirectChain) {
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/cookie"))), server.url("/final"));
  ASSERT_EQ(server.requests(), (std::vector<std::string>{"HEAD /cookie", "HEAD /final"}));
  EXPECT_EQ(server.requestHead(0).find("Cookie:"), std::string::npos);
  EXPECT_NE(server.requestHead(1).find("Cookie: hop=1"), std::string::npos);
}

TEST_F(URLResolverTest, NothingIsCachedBetweenCalls) {
  const std::string link = server.url("/short");
  EXPECT_EQ(successOf(URLCleaner::resolveURL(link)), server.url("/final"));
  EXPECT_EQ(successOf(URLCleaner::resolveURL(link)), server.url("/final"));
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"HEAD /short", "HEAD /final", "HEAD /short", "HEAD /final"}));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(server.requestHead(i).find("Cache-Control"), std::string::npos);
  }
}

// The lookup runs on a thread of its own inside a new network namespace (a namespace belongs
// to the thread that makes it, and the resolver's threads inherit it), where the system's name
// server cannot be reached: the failure is real and no query leaves the machine.
TEST_F(URLResolverTest, UnresolvableHostFails) {
  const std::string link = "http://nonexistent.invalid/";
  bool isolated = false;
  ResolveResult result;
  std::thread([&] {
    isolated = unshare(CLONE_NEWNET) == 0;
    if (isolated) result = URLCleaner::resolveURL(link);
  }).join();
  if (!isolated) GTEST_SKIP() << "no permission to make a network namespace";
  expectError(result, ResolveError::Kind::cannotFindHost, link);
}

TEST_F(URLResolverTest, RefusedConnectionFails) {
  const std::string link = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  expectError(URLCleaner::resolveURL(link), ResolveError::Kind::cannotConnect, link);
}

TEST_F(URLResolverTest, OtherSchemesAreUnsupported) {
  for (const std::string link : {"mailto:someone@example.com", "ftp://127.0.0.1/x",
                                 "example.com/no-scheme", "https://exa mple.com/"}) {
    SCOPED_TRACE(link);
    expectError(URLCleaner::resolveURL(link), ResolveError::Kind::unsupportedURL, link);
  }
}

// A file: link has no HTTP answer: a bad server response, whether or not the file is there (it
// is never read: reading a missing one would fail otherwise).
TEST_F(URLResolverTest, FileLinkIsABadServerResponse) {
  for (const std::string link : {"file:///etc/hostname", "FILE:///etc/hostname",
                                 "file://localhost/etc/hostname", "file:///nonexistent/corvane"}) {
    SCOPED_TRACE(link);
    expectError(URLCleaner::resolveURL(link), ResolveError::Kind::badServerResponse, link);
  }
}

TEST_F(URLResolverTest, RedirectToAnotherSchemeIsNotFollowed) {
  const std::string link = server.url("/tofile");
  expectError(URLCleaner::resolveURL(link), ResolveError::Kind::unsupportedURL, link);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"HEAD /tofile"}));
}

TEST_F(URLResolverTest, RedirectLoopStops) {
  const std::string link = server.url("/loop");
  expectError(URLCleaner::resolveURL(link), ResolveError::Kind::other, link);
  EXPECT_LE(server.requests().size(), 21u);
}

TEST_F(URLResolverTest, NoHTTPResponseIsABadServerResponse) {
  for (const std::string path : {"/empty", "/garbage"}) {
    SCOPED_TRACE(path);
    const std::string link = server.url(path);
    expectError(URLCleaner::resolveURL(link), ResolveError::Kind::badServerResponse, link);
  }
}

TEST_F(URLResolverTest, HangingServerTimesOut) {
  const std::string link = server.url("/hang");
  const auto start = Clock::now();
  const ResolveResult result = URLCleaner::resolveURL(link);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  expectError(result, ResolveError::Kind::timedOut, link);
  EXPECT_GE(elapsed.count(), 2.5);
  EXPECT_LE(elapsed.count(), 6.0);
}

TEST_F(URLResolverTest, CallsRunConcurrently) {
  // A held request does not hold up another one made from a second thread.
  ResolveResult held;
  std::thread waiter([&] { held = URLCleaner::resolveURL(server.url("/wait")); });
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  EXPECT_EQ(successOf(URLCleaner::resolveURL(server.url("/plain"))), server.url("/plain"));
  server.release();
  waiter.join();
  EXPECT_EQ(successOf(held), server.url("/wait"));
}

struct Delivery {
  ResolveResult result;
  std::thread::id thread;
};

TEST_F(URLResolverTest, ThreadedResolverDeliversThroughTheDispatcher) {
  QueueDispatcher dispatcher;
  auto resolver = makeThreadedLinkResolver(dispatcher, &URLCleaner::resolveURL);
  std::vector<Delivery> deliveries;

  // /wait cannot answer before release(): resolve() returning at all shows it did not wait.
  resolver->resolve(server.url("/wait"), [&](ResolveResult result) {
    deliveries.push_back({std::move(result), std::this_thread::get_id()});
  });
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  EXPECT_EQ(dispatcher.pending(), 0u);
  EXPECT_TRUE(deliveries.empty());

  server.release();
  ASSERT_TRUE(dispatcher.runOne(5s));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(successOf(deliveries[0].result), server.url("/wait"));
  EXPECT_EQ(deliveries[0].thread, std::this_thread::get_id());
}

TEST_F(URLResolverTest, ThreadedResolverRunsSeveralRequestsAtOnce) {
  QueueDispatcher dispatcher;
  auto resolver = makeThreadedLinkResolver(dispatcher, &URLCleaner::resolveURL);
  std::vector<std::string> order;
  auto record = [&](ResolveResult result) { order.push_back(successOf(result)); };

  resolver->resolve(server.url("/wait"), record);
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  resolver->resolve(server.url("/short"), record);
  resolver->resolve(server.url("/nohead"), record);

  // The later links finish while the first is still held.
  ASSERT_TRUE(dispatcher.runOne(5s));
  ASSERT_TRUE(dispatcher.runOne(5s));
  EXPECT_EQ(dispatcher.pending(), 0u);
  server.release();
  ASSERT_TRUE(dispatcher.runOne(5s));

  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], server.url("/wait"));
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(order[0], server.url("/final"));
  EXPECT_EQ(order[1], server.url("/nohead"));
}

TEST_F(URLResolverTest, ThreadedResolverDeliversErrors) {
  QueueDispatcher dispatcher;
  auto resolver = makeThreadedLinkResolver(dispatcher, &URLCleaner::resolveURL);
  std::optional<ResolveResult> delivered;
  resolver->resolve("mailto:someone@example.com",
                    [&](ResolveResult result) { delivered = std::move(result); });
  ASSERT_TRUE(dispatcher.runOne(5s));
  ASSERT_TRUE(delivered.has_value());
  expectError(*delivered, ResolveError::Kind::unsupportedURL, "mailto:someone@example.com");
}

TEST_F(URLResolverTest, ThreadedResolverMayBeDestroyedWhileRequestsAreInFlight) {
  QueueDispatcher dispatcher;
  auto resolver = makeThreadedLinkResolver(dispatcher, &URLCleaner::resolveURL);
  bool called = false;
  resolver->resolve(server.url("/wait"), [&](ResolveResult) { called = true; });
  ASSERT_TRUE(server.waitForRequests(1, 5s));

  resolver.reset();
  server.release();
  ASSERT_TRUE(server.waitForAnswers(1, 5s));
  // The worker finishes on its own; its result is dropped, not posted.
  EXPECT_FALSE(dispatcher.runOne(300ms));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace corvane
