#pragma once

#include <string>
#include <vector>

#include "url/LinkResolver.h"

namespace corvane {

/// `URLCleaner::resolveURL` from libcorvane_resolver.so, loaded on the first call so that
/// libcurl and its dependencies are loaded only by a process that expands a link
/// (docs/start-up.md).
ResolveFunction loadableResolveFunction();

/// The same expansion, blocking, also telling each address a redirect led to, in order.
ResolveResult resolveWithRedirects(const std::string& link, std::vector<std::string>& redirects);

}  // namespace corvane
