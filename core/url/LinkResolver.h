#pragma once

#include <functional>
#include <memory>
#include <string>

#include "url/URLCleaner.h"

namespace corvane {

class Dispatcher;

/// Expands links without blocking the routing thread: `done` runs later on the dispatcher.
class LinkResolver {
 public:
  virtual ~LinkResolver() = default;
  virtual void resolve(const std::string& link, std::function<void(ResolveResult)> done) = 0;
};

/// Resolves one link, blocking: `URLCleaner::resolveURL`, or its copy loaded on demand.
using ResolveFunction = std::function<ResolveResult(const std::string&)>;

/// Runs `resolve` (normally `URLCleaner::resolveURL`) on a worker thread and hands the result back
/// through `dispatcher`.
///
/// `resolve` returns at once; each call gets its own detached thread, so several requests can
/// be in flight and finish in any order (each is bounded by the 3 s timeout). `done` runs on
/// the dispatcher's thread, never on the worker. `dispatcher` must outlive the resolver, not
/// its requests: destroying the resolver with requests in flight is safe, and their results
/// are then dropped (`done` is not called). A worker that cannot be started delivers an
/// `other` error through the dispatcher in the same way.
std::unique_ptr<LinkResolver> makeThreadedLinkResolver(Dispatcher& dispatcher,
                                                       ResolveFunction resolve);

}  // namespace corvane
