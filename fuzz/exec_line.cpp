// The Exec value of a desktop entry, after the desktop file's string escapes, is parsed into
// argument vectors that are started without a shell. Any value is either refused with a reason
// or parses into a program word and vectors whose first word is that program; and any argument
// written with ExecLine::quote reads back as that one argument.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzCheck.h"
#include "platform/linux/ExecLine.h"

using namespace corvane;
using namespace corvane::xdg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view exec(reinterpret_cast<const char*>(data), size);
  const auto parsed = ExecLine::parse(exec);
  if (const auto* error = std::get_if<ExecError>(&parsed)) {
    fuzz::require(!error->message.empty(), "a refused Exec line says why", exec);
  } else {
    const ExecLine& line = std::get<ExecLine>(parsed);
    fuzz::require(!line.program().empty(), "a parsed line has a program", exec);
    (void)line.literalArguments();
    const ExecContext none;
    ExecContext some;
    some.targets = {{"https://example.com/a b?utm_source=x", "https://example.com/a b"},
                    {"file:///tmp/%41 file", "/tmp/A file"}};
    some.arguments = {"--new-window", "--profile-directory=Work"};
    some.icon = "firefox-esr";
    some.name = "Firefox ESR";
    some.entryFile = "/usr/share/applications/firefox-esr.desktop";
    const ExecContext& filled = some;
    for (const ExecContext* context : {&none, &filled}) {
      const auto launches = line.expand(*context);
      fuzz::require(!launches.empty(), "a launch starts a process", exec);
      fuzz::require(launches.size() <= std::max<std::size_t>(1, context->targets.size()),
                    "no more processes than targets", exec);
      for (const auto& argv : launches) {
        fuzz::require(!argv.empty() && argv.front() == line.program(),
                      "each process runs the program", exec);
      }
    }
  }

  // The same bytes as one argument: quoted, they read back unchanged.
  const auto quoted = ExecLine::parse("program " + ExecLine::quote(exec));
  const auto* line = std::get_if<ExecLine>(&quoted);
  fuzz::require(line != nullptr, "a quoted argument parses", exec);
  const auto literal = line->literalArguments();
  fuzz::require(literal.size() == 1 && literal[0] == exec, "a quoted argument reads back", exec);
  return 0;
}
