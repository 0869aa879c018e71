#include "platform/linux/GioServices.h"

#include <gio/gio.h>

namespace corvane::xdg::gio {

bool launchDefaultForUri(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
}

std::optional<std::string> defaultHandlerForScheme(std::string_view scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str());
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> id;
  if (const char* raw = g_app_info_get_id(info); raw != nullptr) {
    std::string value = raw;
    constexpr std::string_view kSuffix = ".desktop";
    if (value.ends_with(kSuffix)) value.resize(value.size() - kSuffix.size());
    id = std::move(value);
  }
  g_object_unref(info);
  return id;
}

}  // namespace corvane::xdg::gio
