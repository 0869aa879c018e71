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

}  // namespace corvane
