#pragma once

#include <memory>
#include <string>
#include <variant>

#include "FocusSource.h"

namespace corvane {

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

}  // namespace corvane
