// The configuration editor on arbitrary documents: the first byte picks an edit (what a picker's
// "remember this choice" or a settings window asks for), the rest is the text of the file. Any
// input must end in an edited text or a refusal with a reason, never in a crash; an edited text
// decodes to the document's configuration with the edit made, and keeps a missing final line
// break missing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FuzzCheck.h"
#include "config/ConfigTextEditor.h"
#include "config/TOMLParser.h"

using namespace corvane;

namespace {

ConfigEdit editFor(std::uint8_t selector) {
  const std::size_t index = (selector >> 4) % 3;
  switch (selector % 13) {
    case 0:
      return AppendString{ConfigKeyPath::browser(index, "domains"), "new.example"};
    case 1:
      return SetKey{ConfigKeyPath::setting("logLevel"), std::string("info \"é\"\n")};
    case 2:
      return SetKey{ConfigKeyPath::browser(index, "arguments"),
                    std::vector<std::string>{"--a", "b\\c"}};
    case 3:
      return RemoveKey{ConfigKeyPath::browser(index, "shortcut")};
    case 4:
      return AddTable{TableArray::browsers, {{"name", std::string("brave")}, {"hidden", true}}};
    case 5:
      return AddTable{TableArray::rules, {{"domains", std::vector<std::string>{"x"}}}};
    case 6:
      return RemoveTable{TableArray::browsers, index};
    case 7:
      return MoveTable{TableArray::browsers, index, (index + 1) % 3};
    case 8:
      return AppendString{ConfigKeyPath::rule(index, "from"), "Slack"};
    case 9:
      return AddTable{TableArray::rewrites,
                      {{"match", std::string("re:^http://(.*)")}, {"replace", std::string("$1")}}};
    case 10:
      return SetKey{ConfigKeyPath::rewrite(index, "replace"), std::string("https://x/")};
    case 11:
      return SetKey{ConfigKeyPath::setting("unwrapRedirects"), true};
    default:
      return SetKey{ConfigKeyPath::setting("pinningSeconds"), std::int64_t{-1}};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ConfigEdit edit = editFor(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto result = ConfigTextEditor::apply(text, edit);
  if (const auto* error = std::get_if<ConfigEditError>(&result)) {
    fuzz::require(!error->description.empty(), "a refusal is described");
    return 0;
  }
  const std::string& edited = std::get<std::string>(result);
  // The editor reads its result back itself; this holds it to that from the outside.
  try {
    const auto intended = applyEdit(TOMLParser::parseText(text), edit);
    fuzz::require(std::holds_alternative<Config>(intended), "an edit made was one that applies");
    fuzz::require(TOMLParser::parseText(edited) == std::get<Config>(intended),
                  "the edited text decodes to the intended configuration", edited);
  } catch (const ConfigError& error) {
    fuzz::require(false, "an edited document decodes", error.what());
  }
  fuzz::require(text.empty() || text.back() == '\n' || edited.empty() || edited.back() != '\n',
                "a missing final line break stays missing", edited);
  return 0;
}
