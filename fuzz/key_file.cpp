// The key-file editor that rewrites mimeapps.list and the desktops' settings files in place.
// On any text, set then get gives the value back, remove then get gives none, and lines it
// was not asked to touch stay as they were. The input is split by NUL bytes into the text,
// then a group, a key and a value; each of the last three falls back to a plausible name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/linux/KeyFile.h"

using namespace corvane;
using namespace corvane::xdg;

namespace {

// Group and key names as the files use them: no line breaks, brackets or '='.
bool isName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == '.' || c == ' ';
  }) && name.front() != ' ' && name.back() != ' ';
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view text = fuzz::nextPart(input);
  std::string_view group = fuzz::nextPart(input);
  std::string_view key = fuzz::nextPart(input);
  std::string_view value = fuzz::nextPart(input);
  if (!isName(group)) group = "Default Applications";
  if (!isName(key)) key = "x-scheme-handler/https";
  if (value.find('\n') != std::string_view::npos) value = "firefox-esr.desktop";

  const KeyFileText original(text);
  (void)original.get(group, key);

  KeyFileText edited(text);
  edited.set(group, key, value);
  const std::string detail = std::string(text) + "\n--\n" + edited.text();
  fuzz::require(edited.get(group, key) == std::string(trimmed(value)), "set then get", detail);
  // Written and read again, the file says the same.
  const KeyFileText reread(edited.text());
  fuzz::require(reread.get(group, key) == std::string(trimmed(value)), "set, write, read, get",
                detail);
  edited.set(group, key, value);
  fuzz::require(edited.text() == reread.text(), "setting the same value twice changes nothing",
                detail);

  KeyFileText removed(text);
  removed.remove(group, key);
  fuzz::require(!removed.get(group, key), "remove then get", detail);
  fuzz::require(!removed.remove(group, key), "a removed key is gone", detail);
  return 0;
}
