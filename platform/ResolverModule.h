#pragma once

#include "url/LinkResolver.h"

namespace corvane {

/// `URLCleaner::resolveURL` from libcorvane_resolver.so, loaded on the first call so that
/// libcurl and its dependencies are loaded only by a process that expands a link.
ResolveFunction loadableResolveFunction();

}  // namespace corvane
