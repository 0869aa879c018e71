#include "ResolverModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace corvane {
namespace {

using EntryPoint = void (*)(const std::string*, ResolveResult*);

struct Module {
  EntryPoint resolve = nullptr;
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
    loaded.resolve = reinterpret_cast<EntryPoint>(dlsym(library, "corvane_resolve_url"));
    if (loaded.resolve == nullptr)
      loaded.error = "the link resolver " + path.string() + " is incomplete";
  });
  return loaded;
}

}  // namespace

ResolveFunction loadableResolveFunction() {
  return [](const std::string& link) -> ResolveResult {
    const Module& loaded = module();
    if (loaded.resolve == nullptr) return ResolveError{ResolveError::Kind::other, loaded.error};
    ResolveResult result;
    loaded.resolve(&link, &result);
    return result;
  };
}

}  // namespace corvane
