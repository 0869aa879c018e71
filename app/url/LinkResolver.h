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

/// Runs `URLCleaner::resolveURL` on a worker thread and hands the result back through
/// `dispatcher`.
std::unique_ptr<LinkResolver> makeThreadedLinkResolver(Dispatcher& dispatcher);

}  // namespace corvane
