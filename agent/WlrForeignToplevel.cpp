#include "WlrForeignToplevel.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <utility>

#include "SwayWorkspaces.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace corvane {

namespace {

// Version 3 only adds the parent event, which says nothing about focus.
constexpr std::uint32_t kManagerVersion = 3;

/// A toplevel's properties arrive one event at a time and take effect together at "done".
struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::optional<std::string> appId;
  std::optional<std::string> pendingAppId;
  bool activated = false;
  bool pendingActivated = false;
};

}  // namespace

struct WlrForeignToplevel::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::list<Toplevel> toplevels;  // stable addresses: each is its handle's listener data
  bool finished = false;
  const Listener* listener = nullptr;  // set while run() reports
  bool initial = true;

  ~Impl() {
    for (Toplevel& toplevel : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void report(const Toplevel& toplevel) {
    if (listener == nullptr) return;
    xdg::WindowIdentity identity;
    identity.wmClassClass = toplevel.appId;
    (*listener)(identity, initial);
  }

  static Impl& of(void* data) { return *static_cast<Impl*>(data); }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    Impl& impl = of(data);
    if (impl.manager != nullptr ||
        std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0) {
      return;
    }
    impl.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                         std::min(version, kManagerVersion)));
    zwlr_foreign_toplevel_manager_v1_add_listener(impl.manager, &kManagerListener, &impl);
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}

  static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                       zwlr_foreign_toplevel_handle_v1* handle) {
    Impl& impl = of(data);
    Toplevel& added = impl.toplevels.emplace_back();
    added.handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &impl);
  }
  static void managerFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    of(data).finished = true;
  }

  Toplevel* find(zwlr_foreign_toplevel_handle_v1* handle) {
    auto it = std::find_if(toplevels.begin(), toplevels.end(),
                           [handle](const Toplevel& t) { return t.handle == handle; });
    return it == toplevels.end() ? nullptr : &*it;
  }

  static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void appId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
    if (Toplevel* toplevel = of(data).find(handle)) {
      toplevel->pendingAppId =
          appId != nullptr && *appId != '\0' ? std::optional<std::string>(appId) : std::nullopt;
    }
  }
  static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    Toplevel* toplevel = of(data).find(handle);
    if (toplevel == nullptr) return;
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    toplevel->pendingActivated = activated;
  }
  static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    Impl& impl = of(data);
    Toplevel* toplevel = impl.find(handle);
    if (toplevel == nullptr) return;
    const bool gained = toplevel->pendingActivated && !toplevel->activated;
    toplevel->appId = toplevel->pendingAppId;
    toplevel->activated = toplevel->pendingActivated;
    // Focus leaving a toplevel is no activation; the toplevel that gains it reports.
    if (gained) impl.report(*toplevel);
  }
  static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    Impl& impl = of(data);
    impl.toplevels.remove_if([handle](const Toplevel& t) { return t.handle == handle; });
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }
  static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {toplevel,
                                                                                 managerFinished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
      title, appId, outputEnter, outputLeave, state, done, closed, parent};
};

WlrForeignToplevel::WlrForeignToplevel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrForeignToplevel::~WlrForeignToplevel() = default;

std::variant<std::unique_ptr<WlrForeignToplevel>, WlrForeignToplevel::Unsupported, std::string>
WlrForeignToplevel::connect() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const std::string displayName = name != nullptr && *name != '\0' ? name : "wayland-0";
  auto impl = std::make_unique<Impl>();
  impl->display = wl_display_connect(nullptr);
  if (impl->display == nullptr) return "cannot connect to the Wayland display " + displayName;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &Impl::kRegistryListener, impl.get());
  if (wl_display_roundtrip(impl->display) < 0) {
    return "lost the Wayland display " + displayName + " while listing its interfaces";
  }
  if (impl->manager == nullptr) return Unsupported{};
  return std::unique_ptr<WlrForeignToplevel>(new WlrForeignToplevel(std::move(impl)));
}

FocusSource::StopReason WlrForeignToplevel::run(int stopFd, const Listener& listener) {
  wl_display* display = impl_->display;
  impl_->listener = &listener;
  struct Unset {
    Impl& impl;
    ~Unset() { impl.listener = nullptr; }
  } unset{*impl_};

  // The manager announces every toplevel with its state, each closed by "done", before this
  // round trip ends: what is activated then was in front before the agent started.
  // Sway says which workspace is in front, over its own socket; told before the window in
  // front, so that its record names it.
  const std::unique_ptr<SwayWorkspaces> sway = SwayWorkspaces::connect();
  if (sway) tellWorkspace(sway->initial());
  // Left out of the poll once Sway's socket closes, which would otherwise stay readable.
  int swayFd = sway ? sway->fd() : -1;
  impl_->initial = true;
  if (wl_display_roundtrip(display) < 0) return StopReason::DisplayLost;
  impl_->initial = false;
  tellSight(true);

  for (;;) {
    if (impl_->finished) return StopReason::DisplayLost;
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return StopReason::DisplayLost;
    }
    // A full socket buffer leaves requests unsent; they go out once the socket drains.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return StopReason::DisplayLost;
    }
    pollfd fds[3] = {
        {wl_display_get_fd(display), POLLIN, 0}, {stopFd, POLLIN, 0}, {swayFd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      return StopReason::DisplayLost;
    }
    if (fds[1].revents != 0) {
      wl_display_cancel_read(display);
      return StopReason::Requested;
    }
    if (fds[2].revents != 0) {
      std::optional<std::optional<Workspace>> changed;
      // Sway gone: its display goes too, which the Wayland socket tells.
      if (!sway->read(changed)) {
        swayFd = -1;
      } else if (changed) {
        tellWorkspace(*changed);
      }
    }
    if (fds[0].revents != 0) {
      if (wl_display_read_events(display) < 0) return StopReason::DisplayLost;
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return StopReason::DisplayLost;
  }
}

}  // namespace corvane
