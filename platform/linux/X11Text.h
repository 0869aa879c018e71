#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::xdg {

bool isValidUtf8(std::string_view text);

/// Text of an X11 string property as UTF-8; none when empty. WM_CLASS is Latin-1 by ICCCM, yet
/// many clients store UTF-8 there: valid UTF-8 is kept as it is, anything else read as Latin-1.
std::optional<std::string> textFromLatin1OrUtf8(std::string_view raw);

/// A UTF8_STRING property's text, up to a first NUL; none when empty or not valid UTF-8.
std::optional<std::string> utf8PropertyText(std::string_view raw);

}  // namespace corvane::xdg
