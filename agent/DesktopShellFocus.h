#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "FocusSource.h"

namespace corvane {

/// The frontmost application on KDE Plasma: a KWin script that the agent loads through KWin's
/// D-Bus scripting interface reports each activation by calling the agent (name
/// "org.corvane.agent", object "/org/corvane/agent", interface "org.corvane.agent.KWin",
/// WindowActivated(desktopFileName, resourceClass, resourceName, pid)). Only calls from the
/// connection that owns "org.kde.KWin" count. A restarted KWin gets the script again; the
/// agent unloads it when it ends.
class KWinScriptFocus : public FocusSource {
 public:
  static constexpr const char* kPluginName = "corvane-focus";

  /// `script` is the installed script file; why the session bus cannot be used, on failure.
  static std::variant<std::unique_ptr<KWinScriptFocus>, std::string> connect(
      std::filesystem::path script);

  ~KWinScriptFocus() override;
  StopReason run(int stopFd, const Listener& listener) override;

 private:
  struct Impl;
  explicit KWinScriptFocus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The frontmost application on GNOME Shell, which has no protocol for it: Corvane's Shell
/// extension owns "org.corvane.agent.GnomeShell" and emits FocusChanged(appId, wmClass,
/// wmClassInstance, pid). Until the extension appears the agent says once what to enable and
/// waits, watching the name. Only an extension that runs inside the Shell (its name has the
/// same owner as "org.gnome.Shell") is believed.
class GnomeShellExtensionFocus : public FocusSource {
 public:
  static constexpr const char* kExtensionUuid = "corvane-focus@corvane.org";

  static std::variant<std::unique_ptr<GnomeShellExtensionFocus>, std::string> connect();

  ~GnomeShellExtensionFocus() override;
  StopReason run(int stopFd, const Listener& listener) override;

 private:
  struct Impl;
  explicit GnomeShellExtensionFocus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Whether `name` has an owner on the session bus; false when there is no session bus.
bool sessionBusNameHasOwner(const char* name);

}  // namespace corvane
