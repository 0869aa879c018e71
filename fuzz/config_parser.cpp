// The configuration decoder as Corvane's start runs it on the bytes of ~/.config/corvane/
// .corvane.toml: the UTF-8 check, then toml++, then the typed decoding. Any input must end in a
// Config or a ConfigError, never in a crash, an assertion or an exception of another type.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "config/TOMLParser.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto invalid = firstInvalidUTF8(text);
  if (invalid) {
    fuzz::require(invalid->position.known(), "an invalid byte has a position");
    fuzz::require(!invalid->description().empty(), "an invalid byte is described");
    // parseFile stops here; the text path is still fed the bytes, as a caller might.
  }
  try {
    const Config config = TOMLParser::parseText(text);
    // A decoded document is valid UTF-8 throughout: toml++ refuses anything else.
    fuzz::require(!invalid, "a document with a byte that is not UTF-8 decoded", text);
    for (const Browser& browser : config.browsers) {
      fuzz::require(!firstInvalidUTF8(browser.name), "a browser name is UTF-8", browser.name);
    }
  } catch (const ConfigError& error) {
    fuzz::require(!error.description().empty(), "a configuration error is described");
  }
  return 0;
}
