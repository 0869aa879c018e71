#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "config/ConfigEdit.h"
#include "config/TOMLParser.h"

namespace corvane {

/// A value as TOML writes it (a string quoted and escaped, an array in brackets).
std::string tomlValue(const ConfigValue& value);

/// Edits the text of a configuration document in place, as a person would with an editor:
/// only the edited span changes, and the user's comments, blank lines, order, quoting,
/// indentation and line ends stay byte for byte.
class ConfigTextEditor {
 public:
  /// `text` with `edit` made, or why not. The result has been read back: it decodes to the
  /// configuration of `text` with the edit applied, and every other key, those Corvane does not
  /// read included, holds what it held. A text that does not decode is refused, as is one that
  /// holds what the edit touches in a form that cannot be edited safely (`browsers` as an
  /// inline array, a table of an entry written under its own header).
  /// A text without `browsers` decodes only where `browsers` is optional: beside an
  /// organisation's file.
  static std::variant<std::string, ConfigEditError> apply(
      std::string_view text, const ConfigEdit& edit, BrowsersKey browsers = BrowsersKey::required);
};

}  // namespace corvane
