#pragma once

#include <optional>
#include <string>
#include <string_view>

/// What is done to a link before any rule sees it, besides the user's own rewrites: the real
/// link taken out of a redirect wrapper, and the tracking parameters of the project's list
/// removed (data/redirect-wrappers.txt, data/tracking-parameters.txt).
namespace corvane::rewriting {

/// The link inside a known redirect wrapper, taken out of wrappers around wrappers too; none
/// when `link` is no wrapper, or when what it holds is not itself an http or https link.
std::optional<std::string> unwrapRedirect(std::string_view link);

/// `link` without the query items that the list names for its host; the link as it was when
/// there are none, or when it cannot be split and rebuilt.
std::string removeListedTrackingParameters(const std::string& link);

/// Whether `text` can be handed to a browser as a link: an absolute URI, with a host when it is
/// http or https.
bool isLink(std::string_view text);

/// Why a rewrite of links matching `match` into `replace` cannot work (the pattern is none, a
/// group that the expression does not have, a result that cannot be a link); none when it can.
std::optional<std::string> rewriteProblem(std::string_view match, std::string_view replace);

}  // namespace corvane::rewriting
