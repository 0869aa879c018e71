// The application form of any text handed to Corvane as a link (routing/ApplicationLinks.h).
// Besides never crashing: a link that fits a form is an http(s) link, its application form
// starts with the form's scheme and holds nothing but URI characters (no space, quote, angle
// bracket, backslash or control character that a crafted link could carry in), and the answer
// is the same every time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "routing/ApplicationLinks.h"

using namespace corvane;

namespace {

bool uriCharacter(char c) {
  constexpr std::string_view kOther = "-._~!$&'()*+,;=:@/?%";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kOther.find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string link(reinterpret_cast<const char*>(data), size);
  const auto fitted = applicationLinkFor(link);
  if (!fitted) return 0;
  std::string lower;
  for (const char c : link.substr(0, 8)) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  fuzz::require(lower.starts_with("https://") || lower.starts_with("http://"),
                "only an http(s) link fits a form", link);
  fuzz::require(fitted->link.starts_with(std::string(fitted->form->scheme) + ":"),
                "the application form starts with its scheme", link + "\n  " + fitted->link);
  for (const char c : fitted->link) {
    fuzz::require(uriCharacter(c), "the application form holds only URI characters",
                  link + "\n  " + fitted->link);
  }
  const auto again = applicationLinkFor(link);
  fuzz::require(again && again->link == fitted->link && again->form == fitted->form,
                "the same link gives the same form", link);
  return 0;
}
