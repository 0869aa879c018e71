// The Exec value of a desktop entry, after the desktop file's string escapes, is parsed into
// argument vectors that are started without a shell. Any value is either refused with a reason
// or parses into a program word and vectors whose first word is that program; a field code
// inside quotes, where a shell wrapper would read the link as code, is always refused; and any
// argument written with ExecLine::quote reads back as that one argument.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzCheck.h"
#include "platform/linux/ExecLine.h"

using namespace corvane;
using namespace corvane::xdg;

namespace {

// Whether a field code (not "%%", not a deprecated code) stands between quotes, read by a scan
// of its own rather than by the parser under test: a backslash in quotes takes the next
// character with it, and '%' pairs with the next character wherever it is.
bool fieldCodeInQuotes(std::string_view exec) {
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '%' && i + 1 < exec.size()) {
      if (quoted && std::string_view("fFuUick").find(exec[i + 1]) != std::string_view::npos) {
        return true;
      }
      ++i;
    } else if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view exec(reinterpret_cast<const char*>(data), size);
  const auto parsed = ExecLine::parse(exec);
  if (fieldCodeInQuotes(exec)) {
    fuzz::require(std::holds_alternative<ExecError>(parsed),
                  "a field code inside quotes is refused", exec);
  }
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
