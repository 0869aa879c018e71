#include "ApplicationResolver.h"

#include <system_error>
#include <utility>

namespace corvane {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

ApplicationResolver::ApplicationResolver()
    : matcher_(xdg::AppMatcher::fromSystem()), signature_(currentSignature()) {}

ApplicationResolver::Signature ApplicationResolver::currentSignature() {
  Signature signature;
  std::error_code error;
  for (const auto& directory : xdg::applicationDirectories()) {
    auto time = std::filesystem::last_write_time(directory, error);
    if (error) continue;
    signature.emplace_back(directory, time);
    // Desktop ids include sub-folders, and a file added there leaves the parent's time alone.
    std::filesystem::recursive_directory_iterator it(
        directory, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code typeError;
      if (!it->is_directory(typeError)) continue;
      auto subTime = std::filesystem::last_write_time(it->path(), typeError);
      if (!typeError) signature.emplace_back(it->path(), subTime);
    }
    error.clear();
  }
  return signature;
}

void ApplicationResolver::reload() {
  signature_ = currentSignature();
  matcher_ = xdg::AppMatcher::fromSystem();
}

RunningApp ApplicationResolver::resolve(const xdg::WindowIdentity& window) {
  auto matched = matcher_.match(window);
  // An application installed since the last load is found without rescanning on every miss:
  // only when the application directories changed.
  if (!matched && currentSignature() != signature_) {
    reload();
    matched = matcher_.match(window);
  }
  if (matched) return RunningApp{nonEmpty(matched->desktopId), nonEmpty(matched->name)};
  const auto windowClass = nonEmpty(window.wmClassClass);
  return RunningApp{windowClass, windowClass};
}

}  // namespace corvane
