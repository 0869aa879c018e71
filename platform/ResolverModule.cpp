/*
 * Loads the link resolver from a shared library, found relative to the running executable's
 * directory, on the first resolve, and forwards calls to two functions looked up in it. Both
 * public functions share one module record; a failed load is kept there and comes back as a
 * ResolveError on later calls, with no second attempt.
 */
#include "ResolverModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

using EntryPoint = void (*)(const std::string*, ResolveResult*);
using RedirectsEntryPoint = void (*)(const std::string*, ResolveResult*, std::vector<std::string>*);

struct Module {
  EntryPoint resolve = nullptr;
  RedirectsEntryPoint resolveWithRedirects = nullptr;
  std::string error;
};

const Module& module() {
  static Module loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto path = executable.parent_path() / CORVANE_RESOLVER_LIBRARY_RELATIVE_PATH;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      loaded.error = std::string("cannot load the link resolver: ") + dlerror();
      return;
    }
    // dlsym gives untyped addresses, so the library's exports must match these signatures exactly.
    // The library is never closed, which keeps the pointers valid.
    loaded.resolve = reinterpret_cast<EntryPoint>(dlsym(library, "corvane_resolve_url"));
    loaded.resolveWithRedirects =
        reinterpret_cast<RedirectsEntryPoint>(dlsym(library, "corvane_resolve_url_with_redirects"));
    if (loaded.resolve == nullptr || loaded.resolveWithRedirects == nullptr)
      loaded.error = "the link resolver " + path.string() + " is incomplete";
  });
  return loaded;
}

}  // namespace

ResolveFunction loadableResolveFunction() {
  return [](const std::string& link) -> ResolveResult {
    const Module& loaded = module();
    // Tests only the function needed here: a library that lacks just the redirects one sets error
    // but still resolves links.
    if (loaded.resolve == nullptr) return ResolveError{ResolveError::Kind::other, loaded.error};
    ResolveResult result;
    loaded.resolve(&link, &result);
    return result;
  };
}

ResolveResult resolveWithRedirects(const std::string& link, std::vector<std::string>& redirects) {
  const Module& loaded = module();
  if (loaded.resolveWithRedirects == nullptr) {
    return ResolveError{ResolveError::Kind::other, loaded.error};
  }
  ResolveResult result;
  loaded.resolveWithRedirects(&link, &result, &redirects);
  return result;
}

}  // namespace corvane
