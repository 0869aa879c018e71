#include "platform/HandOverMessage.h"

#include <cstdint>
#include <cstring>

namespace corvane::handover {
namespace {

// Version 1: the links. Version 2 adds the sender's startup token. Version 3 always carries a
// token slot (an empty variable name for none) and waits for the sender's commit.
constexpr std::string_view kMagic1{"CORVANE1", 8};
constexpr std::string_view kMagic2{"CORVANE2", 8};
constexpr std::string_view kMagic3{"CORVANE3", 8};
constexpr std::uint32_t kMaxLinks = 4096;
constexpr std::uint32_t kMaxLinkBytes = 1u << 20;
constexpr std::uint32_t kMaxTokenPartBytes = 4096;

// Reads the fields in order; `incomplete` and `invalid` stick once set.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> number() {
    if (!ok()) return std::nullopt;
    std::uint32_t value = 0;
    if (bytes_.size() - offset_ < sizeof value) {
      incomplete_ = true;
      return std::nullopt;
    }
    std::memcpy(&value, bytes_.data() + offset_, sizeof value);
    offset_ += sizeof value;
    return value;
  }

  std::optional<std::string_view> text(std::uint32_t maxBytes) {
    const auto size = number();
    if (!size) return std::nullopt;
    if (*size > maxBytes) {
      invalid_ = true;
      return std::nullopt;
    }
    if (bytes_.size() - offset_ < *size) {
      incomplete_ = true;
      return std::nullopt;
    }
    const std::string_view value = bytes_.substr(offset_, *size);
    offset_ += *size;
    return value;
  }

  void refuse() { invalid_ = true; }
  bool ok() const { return !incomplete_ && !invalid_; }
  bool incomplete() const { return incomplete_; }
  std::size_t offset() const { return offset_; }
  void skip(std::size_t count) { offset_ += count; }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  bool incomplete_ = false;
  bool invalid_ = false;
};

void putNumber(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, std::string_view text) {
  putNumber(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

}  // namespace

std::optional<std::string> encode(const std::vector<std::string>& links,
                                  const std::optional<xdg::StartupToken>& startupToken) {
  if (links.size() > kMaxLinks) return std::nullopt;
  std::size_t size = kMagic3.size() + 3 * sizeof(std::uint32_t);
  for (const auto& link : links) {
    if (link.size() > kMaxLinkBytes) return std::nullopt;
    size += sizeof(std::uint32_t) + link.size();
  }
  if (startupToken) size += startupToken->variable().size() + startupToken->value.size();
  if (size > kMaxMessageBytes) return std::nullopt;

  std::string out;
  out.reserve(size);
  out += kMagic3;
  putNumber(out, static_cast<std::uint32_t>(links.size()));
  for (const auto& link : links) putText(out, link);
  putText(out, startupToken ? startupToken->variable() : std::string_view());
  putText(out, startupToken ? std::string_view(startupToken->value) : std::string_view());
  return out;
}

std::variant<Incomplete, Invalid, Decoded> decode(std::string_view bytes) {
  const std::string_view magic = bytes.substr(0, kMagic1.size());
  // A prefix of a known magic may still become one.
  for (const auto known : {kMagic1, kMagic2, kMagic3}) {
    if (magic.size() < known.size() && known.substr(0, magic.size()) == magic) {
      return Incomplete{};
    }
  }
  const int version = magic == kMagic1 ? 1 : magic == kMagic2 ? 2 : magic == kMagic3 ? 3 : 0;
  if (version == 0) return Invalid{};

  Reader reader(bytes);
  reader.skip(magic.size());
  Decoded decoded{{}, 0};
  decoded.message.awaitsCommit = version == 3;
  const auto count = reader.number();
  if (count && *count > kMaxLinks) reader.refuse();
  for (std::uint32_t i = 0; reader.ok() && count && i < *count; ++i) {
    const auto link = reader.text(kMaxLinkBytes);
    // No sender of ours sends one (the command line refuses them): a link that a browser would
    // read as an option comes from something else.
    if (link && !link->empty() && link->front() == '-') {
      reader.refuse();
    } else if (link) {
      decoded.message.links.emplace_back(*link);
    }
  }
  if (version >= 2) {
    const auto variable = reader.text(kMaxTokenPartBytes);
    const auto value = reader.text(kMaxTokenPartBytes);
    // A token that is none of the two kinds is dropped; the links still count.
    if (variable && value && !(version == 3 && variable->empty())) {
      decoded.message.startupToken = xdg::startupTokenFrom(*variable, *value);
    }
  }
  if (reader.incomplete()) {
    return bytes.size() >= kMaxMessageBytes ? std::variant<Incomplete, Invalid, Decoded>(Invalid{})
                                            : Incomplete{};
  }
  if (!reader.ok()) return Invalid{};
  decoded.size = reader.offset();
  return decoded;
}

}  // namespace corvane::handover
