#include "platform/SingleInstance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/HandOverMessage.h"
#include "support/TestSupport.h"

namespace corvane {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Runs the default main context until `done` or the deadline.
  static void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  // This process as the instance, listening, with every link handed to it added to `received`;
  // null when that fails.
  std::unique_ptr<SingleInstance> listeningInstance(std::vector<std::string>& received) {
    auto acquired = SingleInstance::acquire(directory_, {});
    auto* instance = std::get_if<std::unique_ptr<SingleInstance>>(&acquired);
    if (!instance) return nullptr;
    const auto error = (*instance)->listen(
        [&received](std::vector<std::string> links, std::optional<xdg::StartupToken>) {
          received.insert(received.end(), links.begin(), links.end());
        });
    return error ? nullptr : std::move(*instance);
  }

  testing::ScratchDirectory scratch_{"corvane-instance"};
  const std::filesystem::path& directory_ = scratch_.path();
};

struct Handed {
  std::vector<std::string> links;
  std::optional<xdg::StartupToken> token;
};

// The links, and the startup token the sending process was started with, each kind of it.
class SingleInstanceHandOverTest
    : public SingleInstanceTest,
      public ::testing::WithParamInterface<std::optional<xdg::StartupToken>> {};

TEST_P(SingleInstanceHandOverTest, SecondProcessHandsItsLinksAndTokenToTheFirst) {
  auto first = SingleInstance::acquire(directory_, {"https://first.test/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(first));
  auto& instance = std::get<std::unique_ptr<SingleInstance>>(first);
  std::vector<Handed> received;

  const std::vector<std::string> links = {"https://a.test/?q=1 2", "it's \"quoted\" $HOME;`x`", ""};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto second = SingleInstance::acquire(directory_, links, GetParam());
    ::_exit(std::holds_alternative<SingleInstance::HandedOver>(second) ? 0 : 1);
  }
  // The instance only listens once it stays: until then the second process finds the lock
  // taken and no socket, and must keep asking rather than give up or take over.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(directory_ / "instance.socket"));
  ASSERT_EQ(instance->listen(
                [&](std::vector<std::string> handed, std::optional<xdg::StartupToken> token) {
                  received.push_back({std::move(handed), std::move(token)});
                }),
            std::nullopt);
  runUntil([&] { return !received.empty(); }, std::chrono::seconds(10));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].links, links);
  EXPECT_EQ(received[0].token, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tokens, SingleInstanceHandOverTest,
                         ::testing::Values(std::nullopt,
                                           xdg::StartupToken{xdg::StartupToken::Kind::wayland,
                                                             "4f1c-activation"},
                                           xdg::StartupToken{xdg::StartupToken::Kind::x11,
                                                             "launcher-12-host-app-3_TIME12345"}));

// What a peer sends is checked: a token under another variable's name is dropped, the links
// still arrive.
TEST_F(SingleInstanceTest, TokenOfAnotherVariableIsDropped) {
  auto first = SingleInstance::acquire(directory_, {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(first));
  std::vector<Handed> received;
  ASSERT_EQ(std::get<std::unique_ptr<SingleInstance>>(first)->listen(
                [&](std::vector<std::string> links, std::optional<xdg::StartupToken> token) {
                  received.push_back({std::move(links), std::move(token)});
                }),
            std::nullopt);

  std::string message("CORVANE2", 8);
  auto put = [&message](std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    message.append(reinterpret_cast<const char*>(&size), sizeof size);
    message += text;
  };
  const std::uint32_t count = 1;
  message.append(reinterpret_cast<const char*>(&count), sizeof count);
  put("https://b.test/");
  put("LD_PRELOAD");
  put("/tmp/evil.so");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (directory_ / "instance.socket").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_EQ(::send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  runUntil([&] { return !received.empty(); }, std::chrono::seconds(10));
  ::close(fd);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].links, std::vector<std::string>{"https://b.test/"});
  EXPECT_EQ(received[0].token, std::nullopt);
}

TEST_F(SingleInstanceTest, StaleSocketFromACrashedInstanceIsReplaced) {
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (directory_ / "instance.socket").string();
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  auto result = SingleInstance::acquire(directory_, {"https://x.test/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(result));
  auto& instance = std::get<std::unique_ptr<SingleInstance>>(result);
  ASSERT_EQ(instance->listen([](std::vector<std::string>, std::optional<xdg::StartupToken>) {}),
            std::nullopt);

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (directory_ / "instance.socket").c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);
}

TEST_F(SingleInstanceTest, ClosedInstanceLeavesNoSocketAndTheNextBecomesTheInstance) {
  {
    auto first = SingleInstance::acquire(directory_, {});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(first));
    ASSERT_EQ(std::get<std::unique_ptr<SingleInstance>>(first)->listen({}), std::nullopt);
    ASSERT_TRUE(std::filesystem::exists(directory_ / "instance.socket"));
  }
  EXPECT_FALSE(std::filesystem::exists(directory_ / "instance.socket"));
  auto next = SingleInstance::acquire(directory_, {});
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(next));
}

// Processes started at the same moment: exactly one becomes the instance and it receives
// every other process's link.
TEST_F(SingleInstanceTest, ProcessesStartedTogetherElectOneInstance) {
  constexpr int kProcesses = 6;
  const auto results = directory_ / "results";
  std::filesystem::create_directories(results);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char go;
      (void)!::read(gate[0], &go, 1);  // all start when the parent closes the pipe
      const std::string link = "https://link-" + std::to_string(i) + ".test/";
      auto acquired = SingleInstance::acquire(directory_, {link});
      if (std::holds_alternative<SingleInstance::HandedOver>(acquired)) ::_exit(0);
      if (!std::holds_alternative<std::unique_ptr<SingleInstance>>(acquired)) ::_exit(2);
      auto& instance = std::get<std::unique_ptr<SingleInstance>>(acquired);
      std::ofstream out(results / ("primary-" + std::to_string(::getpid())));
      out << link << '\n';
      int got = 1;
      const auto error =
          instance->listen([&](std::vector<std::string> links, std::optional<xdg::StartupToken>) {
            for (const auto& l : links) out << l << '\n';
            got += static_cast<int>(links.size());
          });
      if (error) ::_exit(3);
      runUntil([&] { return got == kProcesses; }, std::chrono::seconds(15));
      out.flush();
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::filesystem::path> primaries;
  for (const auto& entry : std::filesystem::directory_iterator(results)) {
    primaries.push_back(entry.path());
  }
  ASSERT_EQ(primaries.size(), 1u);
  std::ifstream in(primaries[0]);
  std::set<std::string> links;
  for (std::string line; std::getline(in, line);) links.insert(line);
  EXPECT_EQ(links.size(), static_cast<std::size_t>(kProcesses));
}

// Connects to the instance's socket as a raw peer; -1 when it cannot.
int connectRaw(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True while the instance keeps the peer's connection open.
bool stillOpen(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// A child process that hands `link` over within `limit`; exits 0 when it did, 1 when it was told
// the link was not taken, 2 otherwise.
pid_t handOverInChild(const std::filesystem::path& directory, const std::string& link,
                      std::chrono::milliseconds limit) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  auto result = SingleInstance::acquire(directory, {link}, std::nullopt, limit);
  ::_exit(std::holds_alternative<SingleInstance::HandedOver>(result) ? 0
          : std::holds_alternative<std::string>(result)              ? 1
                                                                     : 2);
}

int exitCode(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A peer that connects and then says nothing, or only part of a message, must not hold up the
// next sender: its links arrive while the silent one is still connected.
TEST_F(SingleInstanceTest, SilentPeerDoesNotDelayOtherSenders) {
  auto first = SingleInstance::acquire(directory_, {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(first));
  auto& instance = std::get<std::unique_ptr<SingleInstance>>(first);
  std::vector<std::string> received;
  std::vector<bool> silentOpenAtDelivery;
  int silent = -1;
  int partial = -1;
  ASSERT_EQ(instance->listen([&](std::vector<std::string> links, std::optional<xdg::StartupToken>) {
    received.insert(received.end(), links.begin(), links.end());
    silentOpenAtDelivery.push_back(stillOpen(silent) && stillOpen(partial));
  }),
            std::nullopt);

  silent = connectRaw(directory_ / "instance.socket");
  partial = connectRaw(directory_ / "instance.socket");
  ASSERT_GE(silent, 0);
  ASSERT_GE(partial, 0);
  const std::string half = handover::encode({"https://never.test/"}, std::nullopt)->substr(0, 13);
  ASSERT_EQ(::send(partial, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));

  const pid_t sender = handOverInChild(directory_, "https://next.test/", std::chrono::seconds(10));
  runUntil([&] { return !received.empty(); }, std::chrono::seconds(20));
  EXPECT_EQ(exitCode(sender), 0);
  EXPECT_EQ(received, std::vector<std::string>{"https://next.test/"});
  EXPECT_EQ(silentOpenAtDelivery, std::vector<bool>{true});
  EXPECT_TRUE(instance->receiving());  // the two silent peers, until their time runs out
  ::close(silent);
  ::close(partial);
  runUntil([&] { return !instance->receiving(); }, std::chrono::seconds(10));
  EXPECT_FALSE(instance->receiving());
  EXPECT_EQ(received.size(), 1u);
}

// An instance too busy to answer in time: the sender that gave up reports the link not taken,
// and the instance, answering later, does not open it; a patient sender's link opens once.
TEST_F(SingleInstanceTest, SlowInstanceOpensOnlyWhatItsSendersStillHandOver) {
  std::vector<std::string> received;
  const auto instance = listeningInstance(received);
  ASSERT_TRUE(instance);

  // The main loop does not run until the impatient sender has given up.
  const pid_t impatient =
      handOverInChild(directory_, "https://gave-up.test/", std::chrono::milliseconds(300));
  const pid_t patient =
      handOverInChild(directory_, "https://waits.test/", std::chrono::seconds(20));
  EXPECT_EQ(exitCode(impatient), 1);
  runUntil([&] { return !received.empty() && !instance->receiving(); }, std::chrono::seconds(20));
  EXPECT_EQ(exitCode(patient), 0);
  EXPECT_EQ(received, std::vector<std::string>{"https://waits.test/"});
}

// A sender that stops after the acknowledgement, before it confirms, has handed nothing over.
TEST_F(SingleInstanceTest, UnconfirmedHandOverIsNotActedOn) {
  std::vector<std::string> received;
  const auto instance = listeningInstance(received);
  ASSERT_TRUE(instance);
  const int peer = connectRaw(directory_ / "instance.socket");
  ASSERT_GE(peer, 0);
  const std::string message = *handover::encode({"https://unconfirmed.test/"}, std::nullopt);
  ASSERT_EQ(::send(peer, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  char answer = 0;
  runUntil([&] { return ::recv(peer, &answer, 1, MSG_DONTWAIT) == 1; }, std::chrono::seconds(10));
  EXPECT_EQ(answer, handover::kAcknowledge);
  ::close(peer);
  runUntil([&] { return !instance->receiving(); }, std::chrono::seconds(10));
  EXPECT_FALSE(instance->receiving());
  EXPECT_TRUE(received.empty());
}

// No usable place for the lock or the socket: the caller is told so, and can go on alone.
TEST_F(SingleInstanceTest, UnusableRuntimeDirectoryIsReportedAsUnavailable) {
  std::ofstream(directory_ / "a-file") << "not a directory";
  const std::filesystem::path tooLong = directory_ / std::string(120, 'd');
  for (const auto& runtime : {directory_ / "a-file", tooLong}) {
    auto result = SingleInstance::acquire(runtime, {"https://x.test/"});
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Unavailable>(result)) << runtime;
    EXPECT_FALSE(std::get<SingleInstance::Unavailable>(result).reason.empty());
  }
}

// Every prefix of a message asks for more, the whole one decodes as it was sent, and what no
// sender writes is refused.
TEST(HandOverMessageTest, DecodesWholeMessagesAndRefusesOthers) {
  const std::vector<std::string> links = {"https://a.test/?q=1 2", "", "mailto:x@y.test"};
  const xdg::StartupToken token{xdg::StartupToken::Kind::wayland, "token-1"};
  for (const auto& sentToken : {std::optional<xdg::StartupToken>(), std::optional(token)}) {
    const std::string message = *handover::encode(links, sentToken);
    for (std::size_t size = 0; size < message.size(); ++size) {
      ASSERT_TRUE(std::holds_alternative<handover::Incomplete>(
          handover::decode(std::string_view(message).substr(0, size))))
          << size;
    }
    const auto decoded = handover::decode(message + "trailing");
    ASSERT_TRUE(std::holds_alternative<handover::Decoded>(decoded));
    const auto& whole = std::get<handover::Decoded>(decoded);
    EXPECT_EQ(whole.size, message.size());
    EXPECT_EQ(whole.message.links, links);
    EXPECT_EQ(whole.message.startupToken, sentToken);
    EXPECT_TRUE(whole.message.awaitsCommit);
  }

  auto number = [](std::uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const std::vector<std::string> refused = {
      "CORVANE9" + number(0),
      "GET / HTTP/1.1\r\n",
      "CORVANE3" + number(4097),
      "CORVANE1" + number(1) + number((1u << 20) + 1),
      "CORVANE3" + number(0) + number(4097),
  };
  for (const auto& bytes : refused) {
    EXPECT_TRUE(std::holds_alternative<handover::Invalid>(handover::decode(bytes))) << bytes;
  }
  // A link a browser would take for an option, alone or behind a good one.
  for (const auto& sent : {std::vector<std::string>{"--user-data-dir=/tmp/x"},
                           std::vector<std::string>{"https://a.test/", "-P"}}) {
    EXPECT_TRUE(std::holds_alternative<handover::Invalid>(
        handover::decode(*handover::encode(sent, std::nullopt))))
        << sent.back();
  }
  EXPECT_FALSE(handover::encode({std::string((1u << 20) + 1, 'x')}, std::nullopt));
}

}  // namespace
}  // namespace corvane
