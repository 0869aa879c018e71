#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Dispatcher.h"
#include "url/LinkResolver.h"

namespace corvane {

namespace {

// Shared by the resolver and its in-flight workers. The resolver's destructor clears
// `dispatcher` under the lock, so a worker that finishes later drops its result instead of
// posting to a dispatcher that may be gone.
struct Gate {
  explicit Gate(Dispatcher& target) : dispatcher(&target) {}
  std::mutex mutex;
  Dispatcher* dispatcher;
};

class ThreadedLinkResolver final : public LinkResolver {
 public:
  ThreadedLinkResolver(Dispatcher& dispatcher, ResolveFunction resolve)
      : gate_(std::make_shared<Gate>(dispatcher)),
        resolve_(std::make_shared<ResolveFunction>(std::move(resolve))) {}

  ~ThreadedLinkResolver() override {
    std::lock_guard lock(gate_->mutex);
    gate_->dispatcher = nullptr;
  }

  void resolve(const std::string& link, std::function<void(ResolveResult)> done) override {
    // The worker owns copies of everything it touches (the gate by shared pointer), never
    // `this`, so the resolver may be destroyed while requests are in flight.
    auto work = [gate = gate_, resolveFunction = resolve_, link, done]() mutable {
      ResolveResult result;
      try {
        result = (*resolveFunction)(link);
      } catch (const std::exception& error) {
        result = ResolveError{ResolveError::Kind::other, std::string("other: ") + error.what()};
      }
      deliver(*gate, std::move(done), std::move(result));
    };
    try {
      // Detached: the request is bounded by its 3 s timeout, and nothing waits for it.
      std::thread(std::move(work)).detach();
    } catch (const std::exception& error) {
      deliver(*gate_, std::move(done),
              ResolveError{ResolveError::Kind::other,
                           std::string("other: cannot start a resolver thread: ") + error.what() +
                               " (" + link + ")"});
    }
  }

 private:
  static void deliver(Gate& gate, std::function<void(ResolveResult)> done, ResolveResult result) {
    std::lock_guard lock(gate.mutex);
    if (gate.dispatcher == nullptr) return;
    gate.dispatcher->post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }

  std::shared_ptr<Gate> gate_;
  std::shared_ptr<const ResolveFunction> resolve_;
};

}  // namespace

std::unique_ptr<LinkResolver> makeThreadedLinkResolver(Dispatcher& dispatcher,
                                                       ResolveFunction resolve) {
  return std::make_unique<ThreadedLinkResolver>(dispatcher, std::move(resolve));
}

}  // namespace corvane
