#include "ui/WindowActivation.h"

#include <unistd.h>
#include <wayland-client.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QString>
#include <QWindow>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
// Qt 6.4 has no public way to the Wayland display, the last input serial or a window's
// wl_surface (QNativeInterface::QWaylandApplication arrives in 6.5), nor to the X server time
// of the last event: the platform plugins' native resources are the stable road to them, as
// desktop frameworks use them.
#include <qpa/qplatformnativeinterface.h>

#include "xdg-activation-v1-client-protocol.h"

namespace corvane {

namespace {

using xdg::StartupToken;

QPlatformNativeInterface* native() {
  return QGuiApplication::platformNativeInterface();
}

bool onWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool onX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// --- Wayland ---------------------------------------------------------------------------------

// xdg_activation_v1, bound on Qt's own connection (a token only counts with a serial and a
// surface of the client that asks) but on a queue of our own, so that waiting for a token
// dispatches nothing of Qt's.
struct WaylandActivation {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* activation = nullptr;
};

void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t) {
  auto* bound = static_cast<WaylandActivation*>(data);
  if (!bound->activation && std::string_view(interface) == xdg_activation_v1_interface.name) {
    bound->activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}

void registryGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

// None when the compositor does not offer xdg-activation. Lives as long as the process: it is
// asked for again with every window shown and every browser started.
WaylandActivation* waylandActivation() {
  static WaylandActivation* bound = []() -> WaylandActivation* {
    auto* display = static_cast<wl_display*>(
        native()->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    if (!display) return nullptr;
    auto* made = new WaylandActivation{display, wl_display_create_queue(display), nullptr};
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), made->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &registryListener, made);
    wl_display_roundtrip_queue(display, made->queue);
    wl_registry_destroy(registry);
    return made;
  }();
  return bound && bound->activation ? bound : nullptr;
}

wl_surface* surfaceOf(QWindow& window) {
  return static_cast<wl_surface*>(
      native()->nativeResourceForWindow(QByteArrayLiteral("surface"), &window));
}

void activateOnWayland(QWindow& window, const std::string& token) {
  WaylandActivation* bound = waylandActivation();
  wl_surface* surface = surfaceOf(window);
  if (!bound || !surface) return;
  xdg_activation_v1_activate(bound->activation, token.c_str(), surface);
  wl_display_flush(bound->display);
}

struct TokenReply {
  std::optional<std::string> token;
};

void tokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  static_cast<TokenReply*>(data)->token = token;
}

const xdg_activation_token_v1_listener tokenListener = {tokenDone};

std::optional<std::string> requestWaylandToken(QWindow& window, const std::string& appId) {
  WaylandActivation* bound = waylandActivation();
  if (!bound) return std::nullopt;
  // The serial of the event being handled (the key press or click that picked the browser)
  // and the seat it came from.
  const auto serial = static_cast<std::uint32_t>(reinterpret_cast<quintptr>(
      native()->nativeResourceForIntegration(QByteArrayLiteral("serial"))));
  auto* seat =
      static_cast<wl_seat*>(native()->nativeResourceForIntegration(QByteArrayLiteral("wl_seat")));

  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(bound->activation);
  TokenReply reply;
  xdg_activation_token_v1_add_listener(request, &tokenListener, &reply);
  if (seat && serial != 0) xdg_activation_token_v1_set_serial(request, serial, seat);
  if (wl_surface* surface = surfaceOf(window))
    xdg_activation_token_v1_set_surface(request, surface);
  if (!appId.empty()) xdg_activation_token_v1_set_app_id(request, appId.c_str());
  xdg_activation_token_v1_commit(request);
  // Compositors answer the commit at once; a few round trips bound the wait for one that
  // does not answer at all.
  for (int trip = 0; trip < 3 && !reply.token; ++trip) {
    if (wl_display_roundtrip_queue(bound->display, bound->queue) < 0) break;
  }
  xdg_activation_token_v1_destroy(request);
  if (reply.token && reply.token->empty()) return std::nullopt;
  return reply.token;
}

// Once the window's first frame is on screen: compositors (Sway 1.7) ignore an activation of a
// surface that is not mapped yet, which is what show() alone leaves.
void activateWhenMapped(QWindow& window, const std::string& token) {
  auto* quick = qobject_cast<QQuickWindow*>(&window);
  if (!quick || window.isExposed()) {
    activateOnWayland(window, token);
    return;
  }
  auto connection = std::make_shared<QMetaObject::Connection>();
  QPointer<QWindow> target(&window);
  *connection = QObject::connect(
      quick, &QQuickWindow::frameSwapped, qApp,
      [connection, target, token] {
        QObject::disconnect(*connection);
        if (target) activateOnWayland(*target, token);
      },
      Qt::QueuedConnection);
}

// --- X11 -------------------------------------------------------------------------------------

void setX11StartupId(const std::string& id) {
  using SetStartupId = void (*)(const char*);
  // Through void (*)(), the one function type every other converts to without a warning.
  auto set = reinterpret_cast<SetStartupId>(reinterpret_cast<void (*)()>(
      native()->nativeResourceFunctionForIntegration(QByteArrayLiteral("setstartupid"))));
  if (set) set(id.c_str());
}

// The X server time of the last event Qt handled: the key press or click being handled.
std::uint32_t x11EventTime(QWindow& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return static_cast<std::uint32_t>(reinterpret_cast<quintptr>(
      native()->nativeResourceForScreen(QByteArrayLiteral("apptime"), screen)));
}

// A startup id as the startup-notification specification asks for one: unique, with the time
// of the event that caused the launch after "_TIME", which window managers compare with
// the focused window's last user time.
std::string x11StartupId(const std::string& appId, std::uint32_t time) {
  static std::atomic<unsigned> sequence{0};
  std::string id = "corvane-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence);
  if (!appId.empty()) id += "-" + appId;
  for (char& c : id) {
    // The id travels in a space-separated startup message.
    if (c == ' ' || c == '"' || c == '\\') c = '_';
  }
  return id + "_TIME" + std::to_string(time);
}

}  // namespace

void WindowActivation::show(QWindow& window, const std::optional<StartupToken>& token) {
  if (token && token->kind == StartupToken::Kind::x11 && onX11() && !window.isVisible()) {
    // Qt puts it on the window it maps next and ends the desktop's launch feedback with it.
    setX11StartupId(token->value);
  }
  window.show();
  window.raise();
  window.requestActivate();
  if (token && token->kind == StartupToken::Kind::wayland && onWayland()) {
    activateWhenMapped(window, token->value);
  }
}

std::optional<StartupToken> WindowActivation::tokenForLaunch(QWindow& window,
                                                             const std::string& appId) {
  if (onWayland()) {
    if (auto token = requestWaylandToken(window, appId)) {
      return StartupToken{StartupToken::Kind::wayland, std::move(*token)};
    }
    return std::nullopt;
  }
  if (onX11()) {
    const std::uint32_t time = x11EventTime(window);
    if (time == 0) return std::nullopt;
    return StartupToken{StartupToken::Kind::x11, x11StartupId(appId, time)};
  }
  return std::nullopt;
}

}  // namespace corvane
