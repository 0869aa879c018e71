#pragma once

// toml++ for the configuration's readers (TOMLParser.cpp, and ConfigCheck.cpp for
// `corvane check-config`) and its editor (ConfigTextEditor.cpp), with one set of settings:
// compiled in rather than loaded from its shared library at every start (docs/start-up.md).
#define TOML_HEADER_ONLY 1
// toml++ 3.3 asserts, in a build without NDEBUG, some things about the document that its parser
// checks again right after: a table header such as "[[.browsers]]" breaks the assertion that a
// key starts with a key character, and the check that follows refuses the file with its line,
// column and a message. A mistyped configuration must get that message in every build, not end
// a debug build of `corvane` or `corvane check-config` with an abort.
#ifndef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include <string_view>

namespace corvane {

/// The TOML type names the configuration's messages use.
inline std::string_view tomlTypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating-point number";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "none";
}

}  // namespace corvane
