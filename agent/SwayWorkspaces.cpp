#include "SwayWorkspaces.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvane {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr unsigned kGetWorkspaces = 1;
constexpr unsigned kSubscribe = 2;
constexpr unsigned kWorkspaceEvent = 0x80000000u;
// Sway's replies are a few KiB; a length past this is no message of Sway's.
constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<FocusSource::Workspace> workspaceOf(const nlohmann::json& workspace) {
  if (!workspace.is_object()) return std::nullopt;
  const auto number = workspace.find("num");
  const auto name = workspace.find("name");
  if (number == workspace.end() || !number->is_number_integer()) return std::nullopt;
  const auto value = number->get<std::int64_t>();
  if (value <= 0 || value >= 100000) return std::nullopt;
  return FocusSource::Workspace{
      static_cast<int>(value),
      name != workspace.end() && name->is_string() ? name->get<std::string>() : std::string()};
}

}  // namespace

std::unique_ptr<SwayWorkspaces> SwayWorkspaces::connect() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  std::unique_ptr<SwayWorkspaces> sway(new SwayWorkspaces(fd));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  unsigned type = 0;
  std::string payload;
  if (!sway->send(kGetWorkspaces, "") || !sway->receive(type, payload)) return nullptr;
  const auto workspaces = nlohmann::json::parse(payload, nullptr, false);
  if (workspaces.is_array()) {
    for (const auto& workspace : workspaces) {
      const auto focused = workspace.find("focused");
      if (focused != workspace.end() && focused->is_boolean() && focused->get<bool>()) {
        sway->initial_ = workspaceOf(workspace);
      }
    }
  }
  if (!sway->send(kSubscribe, R"(["workspace"])") || !sway->receive(type, payload)) return nullptr;
  return sway;
}

SwayWorkspaces::~SwayWorkspaces() {
  ::close(fd_);
}

bool SwayWorkspaces::send(unsigned type, const std::string& payload) {
  char header[14];
  std::memcpy(header, kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto kind = static_cast<std::uint32_t>(type);
  std::memcpy(header + 6, &length, 4);
  std::memcpy(header + 10, &kind, 4);
  return writeAll(fd_, header, sizeof header) && writeAll(fd_, payload.data(), payload.size());
}

bool SwayWorkspaces::receive(unsigned& type, std::string& payload) {
  char header[14];
  if (!readAll(fd_, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  std::uint32_t length = 0;
  std::uint32_t kind = 0;
  std::memcpy(&length, header + 6, 4);
  std::memcpy(&kind, header + 10, 4);
  if (length > kMaxPayload) return false;
  payload.resize(length);
  type = kind;
  return readAll(fd_, payload.data(), length);
}

bool SwayWorkspaces::read(std::optional<std::optional<FocusSource::Workspace>>& changed) {
  changed.reset();
  unsigned type = 0;
  std::string payload;
  if (!receive(type, payload)) return false;
  if (type != kWorkspaceEvent) return true;
  const auto event = nlohmann::json::parse(payload, nullptr, false);
  if (!event.is_object()) return true;
  const auto change = event.find("change");
  // "focus" moves the focus to another workspace; "rename" may rename the one in front.
  if (change == event.end() || !change->is_string()) return true;
  const auto& what = change->get_ref<const std::string&>();
  if (what != "focus" && what != "rename") return true;
  const auto current = event.find("current");
  if (current == event.end()) return true;
  if (what == "rename") {
    const auto focused = current->find("focused");
    if (focused == current->end() || !focused->is_boolean() || !focused->get<bool>()) return true;
  }
  changed = workspaceOf(*current);
  return true;
}

}  // namespace corvane
