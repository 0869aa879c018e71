#include "KWinScriptFocus.h"

#include "SessionBus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace corvane {

using sessionbus::BusLoop;
using sessionbus::identityOf;
using sessionbus::kCallTimeoutMs;
using sessionbus::pidOf;
using sessionbus::warn;

namespace {

// How long a starting KWin may take to offer its scripting interface: 20 s.
constexpr int kLoadAttempts = 80;
constexpr guint kLoadRetryMs = 250;

constexpr const char* kAgentBusName = "org.corvane.agent";
constexpr const char* kAgentObjectPath = "/org/corvane/agent";
constexpr const char* kKWinName = "org.kde.KWin";

constexpr const char* kKWinInterfaceXml =
    "<node>"
    "  <interface name='org.corvane.agent.KWin'>"
    "    <method name='WindowActivated'>"
    "      <arg type='s' name='desktopFileName' direction='in'/>"
    "      <arg type='s' name='resourceClass' direction='in'/>"
    "      <arg type='s' name='resourceName' direction='in'/>"
    "      <arg type='s' name='pid' direction='in'/>"
    "    </method>"
    "    <method name='WorkspaceChanged'>"
    "      <arg type='s' name='number' direction='in'/>"
    "      <arg type='s' name='name' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

GVariant* callKWinScripting(GDBusConnection* bus, const char* method, GVariant* parameters,
                            const GVariantType* replyType, std::string* failure) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kKWinName, "/Scripting", "org.kde.kwin.Scripting", method, parameters, replyType,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr && failure != nullptr) {
    *failure = std::string("KWin refused ") + method + ": " +
               (error != nullptr ? error->message : "unknown error");
  }
  g_clear_error(&error);
  return reply;
}

}  // namespace

struct KWinScriptFocus::Impl {
  std::filesystem::path script;
  std::unique_ptr<BusLoop> loop;
  GDBusNodeInfo* introspection = nullptr;
  guint registration = 0;
  guint ownership = 0;
  guint kwinWatch = 0;
  bool nameOwned = false;
  std::string kwinOwner;   // KWin's unique name; empty while KWin is not on the bus
  std::string loadedInto;  // the KWin that has the script
  guint retry = 0;         // the next try to load it into a KWin still starting
  int attempts = 0;
  const Listener* listener = nullptr;
  std::function<void(bool, const std::string&)> sight;
  std::function<void(const std::optional<Workspace>&)> workspace;
  bool initial = true;

  ~Impl() {
    cancelRetry();
    if (kwinWatch != 0) g_bus_unwatch_name(kwinWatch);
    if (ownership != 0) g_bus_unown_name(ownership);
    if (registration != 0) g_dbus_connection_unregister_object(loop->bus(), registration);
    if (introspection != nullptr) g_dbus_node_info_unref(introspection);
  }

  static Impl& of(gpointer data) { return *static_cast<Impl*>(data); }

  /// Loads the script into the KWin on the bus, once the agent can take its calls.
  void loadScript() {
    if (!nameOwned || kwinOwner.empty() || loadedInto == kwinOwner || retry != 0) return;
    GDBusConnection* bus = loop->bus();
    std::string failure;
    // A script left behind by an agent that did not end cleanly would report twice.
    if (GVariant* loaded =
            callKWinScripting(bus, "isScriptLoaded", g_variant_new("(s)", kPluginName),
                              G_VARIANT_TYPE("(b)"), nullptr)) {
      gboolean isLoaded = FALSE;
      g_variant_get(loaded, "(b)", &isLoaded);
      g_variant_unref(loaded);
      if (isLoaded) unloadScript();
    }
    const std::string path = script.string();
    GVariant* id =
        callKWinScripting(bus, "loadScript", g_variant_new("(ss)", path.c_str(), kPluginName),
                          G_VARIANT_TYPE("(i)"), &failure);
    if (id == nullptr) {
      // KWin takes its bus name early in its start and offers /Scripting only later.
      if (++attempts < kLoadAttempts) {
        retry = g_timeout_add(kLoadRetryMs, &Impl::retryLoad, this);
      } else {
        warn(failure);
        tellSight(false, failure);
      }
      return;
    }
    attempts = 0;
    gint32 scriptId = -1;
    g_variant_get(id, "(i)", &scriptId);
    g_variant_unref(id);
    if (scriptId < 0) {
      warn("KWin could not load " + path);
      tellSight(false, "KWin could not load " + path);
      return;
    }
    loadedInto = kwinOwner;
    // Not waited for: the script reports at once, while KWin may still be in this call. The
    // agent sees focus from the script's first report on (an empty one: nothing in front).
    g_dbus_connection_call(bus, kKWinName, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                           nullptr, nullptr);
  }

  void tellSight(bool seeing, const std::string& why = {}) {
    if (sight) sight(seeing, why);
  }

  static gboolean retryLoad(gpointer data) {
    Impl& self = of(data);
    self.retry = 0;
    self.loadScript();
    return G_SOURCE_REMOVE;
  }

  void cancelRetry() {
    if (retry != 0) g_source_remove(retry);
    retry = 0;
    attempts = 0;
  }

  void unloadScript() {
    if (GVariant* reply = callKWinScripting(loop->bus(), "unloadScript",
                                            g_variant_new("(s)", kPluginName), nullptr, nullptr)) {
      g_variant_unref(reply);
    }
  }

  static void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
    Impl& impl = of(data);
    if (impl.kwinOwner.empty() || sender == nullptr || impl.kwinOwner != sender) {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports window activations");
      return;
    }
    if (g_strcmp0(method, "WorkspaceChanged") == 0) {
      const gchar* number = nullptr;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(&s&s)", &number, &name);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // 1-based, as KWin numbers its virtual desktops; anything else is none.
      const long value = std::strtol(number, nullptr, 10);
      if (impl.workspace) {
        impl.workspace(value > 0 && value < 100000
                           ? std::optional<Workspace>(Workspace{static_cast<int>(value), name})
                           : std::nullopt);
      }
      return;
    }
    if (g_strcmp0(method, "WindowActivated") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
      return;
    }
    const gchar* desktopFileName = nullptr;
    const gchar* resourceClass = nullptr;
    const gchar* resourceName = nullptr;
    const gchar* pidText = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &desktopFileName, &resourceClass, &resourceName,
                  &pidText);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (*desktopFileName == '\0' && *resourceClass == '\0' && *resourceName == '\0' &&
        *pidText == '\0') {
      impl.tellSight(true);  // the script's start with nothing in front
      return;
    }
    const auto pid = pidOf(std::strtoll(pidText, nullptr, 10));
    const auto identity = identityOf(desktopFileName, resourceClass, resourceName, pid);
    if (impl.listener != nullptr) {
      (*impl.listener)(identity, impl.initial);
      impl.initial = false;
    }
  }
};

KWinScriptFocus::KWinScriptFocus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KWinScriptFocus::~KWinScriptFocus() {
  // The script would otherwise keep calling a name that nobody owns.
  if (!impl_->loadedInto.empty() && impl_->loadedInto == impl_->kwinOwner &&
      !g_dbus_connection_is_closed(impl_->loop->bus())) {
    impl_->unloadScript();
  }
}

std::variant<std::unique_ptr<KWinScriptFocus>, std::string> KWinScriptFocus::connect(
    std::filesystem::path script) {
  auto loop = BusLoop::connect();
  if (auto* error = std::get_if<std::string>(&loop)) return *error;
  auto impl = std::make_unique<Impl>();
  impl->script = std::move(script);
  impl->loop = std::move(std::get<std::unique_ptr<BusLoop>>(loop));
  impl->introspection = g_dbus_node_info_new_for_xml(kKWinInterfaceXml, nullptr);
  static const GDBusInterfaceVTable vtable = {Impl::methodCall, nullptr, nullptr, {}};
  GError* error = nullptr;
  impl->registration = g_dbus_connection_register_object(impl->loop->bus(), kAgentObjectPath,
                                                         impl->introspection->interfaces[0],
                                                         &vtable, impl.get(), nullptr, &error);
  if (impl->registration == 0) {
    std::string message =
        std::string("cannot offer ") + kAgentObjectPath +
        " on the session bus: " + (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return message;
  }
  return std::unique_ptr<KWinScriptFocus>(new KWinScriptFocus(std::move(impl)));
}

FocusSource::StopReason KWinScriptFocus::run(int stopFd, const Listener& listener) {
  Impl& impl = *impl_;
  impl.listener = &listener;
  impl.sight = [this](bool seeing, const std::string& why) { tellSight(seeing, why); };
  impl.workspace = [this](const std::optional<Workspace>& workspace) { tellWorkspace(workspace); };
  GDBusConnection* bus = impl.loop->bus();
  impl.ownership = g_bus_own_name_on_connection(
      bus, kAgentBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        Impl& self = Impl::of(data);
        self.nameOwned = true;
        self.loadScript();
      },
      [](GDBusConnection*, const gchar* name, gpointer data) {
        Impl& self = Impl::of(data);
        self.nameOwned = false;
        // A closed bus also takes the name; the loop ends on that by itself.
        if (!g_dbus_connection_is_closed(self.loop->bus())) {
          const std::string why = std::string("another program holds the bus name ") + name +
                                  "; KWin's reports cannot reach this agent";
          warn(why);
          self.tellSight(false, why);
        }
      },
      &impl, nullptr);
  impl.kwinWatch = g_bus_watch_name_on_connection(
      bus, kKWinName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        Impl& self = Impl::of(data);
        self.kwinOwner = owner;
        self.loadScript();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        Impl& self = Impl::of(data);
        self.kwinOwner.clear();
        self.loadedInto.clear();
        self.cancelRetry();
        self.tellSight(false, "KWin is not running");
      },
      &impl, nullptr);
  const StopReason reason = impl.loop->run(stopFd);
  impl.listener = nullptr;
  impl.workspace = nullptr;
  return reason;
}

}  // namespace corvane
