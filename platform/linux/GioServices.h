#pragma once

#include <optional>
#include <string>
#include <string_view>

// GIO stays behind these two calls so the path of a decided link never loads its types.
namespace corvane::xdg::gio {

/// Opens `uri` with the default application of its type; why not, when none takes it.
std::optional<std::string> launchDefaultForUri(const std::string& uri);

/// The desktop file id (without ".desktop") of the default handler of `scheme`, or none.
std::optional<std::string> defaultHandlerForScheme(std::string_view scheme);

}  // namespace corvane::xdg::gio
