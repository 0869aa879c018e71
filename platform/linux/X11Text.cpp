/*
 * Turns the raw bytes of X11 string properties into UTF-8 text, with one strict validity check
 * deciding between keeping, converting and rejecting them.
 */
#include "platform/linux/X11Text.h"

namespace corvane::xdg {

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop below in
    // bounds.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // A code point must use its shortest form: C0 80 decodes to 0, which fits in one byte, so it
    // is refused.
    const bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                          (length == 4 && codePoint < 0x10000);
    if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> textFromLatin1OrUtf8(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (isValidUtf8(raw)) return std::string(raw);
  std::string converted;
  for (const unsigned char c : raw) {
    if (c < 0x80) {
      converted.push_back(static_cast<char>(c));
    } else {
      // Latin-1 bytes equal their code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
      converted.push_back(static_cast<char>(0xC0 | (c >> 6)));
      converted.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return converted;
}

std::optional<std::string> utf8PropertyText(std::string_view raw) {
  // Without a NUL, find gives npos and the whole text stays.
  raw = raw.substr(0, raw.find('\0'));
  if (raw.empty() || !isValidUtf8(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace corvane::xdg
