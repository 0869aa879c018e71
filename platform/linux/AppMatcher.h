#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/DesktopEntry.h"

namespace corvane::xdg {

/// What a window or process tells about the application it belongs to.
struct WindowIdentity {
  std::optional<std::string> gtkApplicationId;  // _GTK_APPLICATION_ID
  std::optional<std::string> wmClassInstance;   // WM_CLASS, first string
  std::optional<std::string> wmClassClass;      // WM_CLASS, second string
  std::optional<pid_t> pid;                     // _NET_WM_PID or the X-Resource client id
};

struct MatchedApp {
  std::string desktopId;  // without ".desktop"
  std::string name;       // the entry's display name
  std::optional<std::string> icon;
};

/// Maps windows and processes to desktop entries: _GTK_APPLICATION_ID and WM_CLASS against
/// desktop file ids and StartupWMClass, then the process's executable against Exec/TryExec.
class AppMatcher {
 public:
  explicit AppMatcher(std::vector<DesktopEntry> entries);
  /// Over every visible entry of the XDG data directories.
  static AppMatcher fromSystem();

  /// The entry the window belongs to: the first of `matchAll`.
  std::optional<MatchedApp> match(const WindowIdentity& window) const;
  /// The entry the process belongs to: the first of `matchAllProcess`.
  std::optional<MatchedApp> matchProcess(pid_t pid) const;

  /// Every entry the window may belong to, by the most specific evidence it gives: several
  /// entries can declare the same StartupWMClass, or launch the same program.
  std::vector<MatchedApp> matchAll(const WindowIdentity& window) const;
  /// Every entry whose program the process runs, under any of the names it goes by.
  std::vector<MatchedApp> matchAllProcess(pid_t pid) const;

 private:
  std::vector<DesktopEntry> entries_;
  /// Per entry, the program basenames its TryExec and Exec name, computed once.
  std::vector<std::vector<std::string>> programs_;
};

}  // namespace corvane::xdg
