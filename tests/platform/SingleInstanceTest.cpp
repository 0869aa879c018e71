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

}  // namespace
}  // namespace corvane
