#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// An application with a window or process in the session, mapped to its desktop entry.
struct RunningApplication {
  /// Desktop file id without ".desktop"; empty when the application maps to no entry.
  std::string desktopId;
  /// The entry's display name; none when there is no entry.
  std::optional<std::string> name;
  /// The entry's Icon value (a theme name or an absolute path); none when there is none.
  std::optional<std::string> icon;
};

/// An application installed in the session: a visible desktop entry.
struct InstalledApplication {
  std::string desktopId;  // without ".desktop"
  std::string name;       // the entry's display name, which focus records carry
};

/// How a browser is told which of its profiles to use; each family reads its own files.
enum class BrowserFamily { chromium, firefox };

/// One profile of an installed browser, as the browser's own files list it.
struct BrowserProfile {
  /// The name the browser shows ("Work").
  std::string name;
  /// What the browser's option takes: Chromium's directory under its configuration
  /// ("Profile 3"), Firefox's profile name (the same as `name`).
  std::string directory;
  /// The profile the browser starts without the option: Chromium's last used one, Firefox's
  /// install default.
  bool isDefault = false;

  bool operator==(const BrowserProfile&) const = default;
};

/// The profiles of one installed browser.
struct BrowserProfiles {
  BrowserFamily family = BrowserFamily::chromium;
  /// The directory the profiles were read from (`Local State` or `profiles.ini` is in it).
  std::filesystem::path location;
  /// Empty when the browser has none there yet (never started, or its files unreadable).
  std::vector<BrowserProfile> profiles;
};

/// What routing asks of the session's applications: which entries there are, their profiles
/// and what runs. Read-only; the Linux implementation reads desktop entries and /proc, tests
/// use an in-memory fake.
class Applications {
 public:
  virtual ~Applications() = default;

  /// The desktop entry file of a desktop file id (XDG lookup), or none.
  virtual std::optional<std::filesystem::path> entryPath(std::string_view desktopId) const = 0;

  /// Why the entry with this desktop file id cannot be used although it is there (its program
  /// is missing, its Exec is refused), with its file; none when it is usable or absent.
  virtual std::optional<std::string> unusableReason(std::string_view /*desktopId*/) const {
    return std::nullopt;
  }

  /// The Name of the entry with this desktop file id, as the desktop shows it, or none.
  virtual std::optional<std::string> applicationName(std::string_view /*desktopId*/) const {
    return std::nullopt;
  }

  /// Whether the entry with this desktop file id declares x-scheme-handler/<scheme> in its
  /// MimeType (scheme in lower case, "zoommtg"): its application takes links of that scheme.
  /// Asked only for a link that fits a form of the scheme (routing/ApplicationLinks.h).
  virtual bool handlesScheme(std::string_view /*desktopId*/, std::string_view /*scheme*/) const {
    return false;
  }

  /// Every installed application, each id once; read afresh on every call, for checks of a
  /// configuration rather than for routing.
  virtual std::vector<InstalledApplication> installedApplications() const = 0;

  /// The family and profiles of the browser with this desktop file id, read afresh from its
  /// own small files; none when the browser is not of a family Corvane knows. Only an entry
  /// with a `profile` asks, so a link for any other entry never reads these files.
  virtual std::optional<BrowserProfiles> browserProfiles(std::string_view desktopId) const = 0;

  /// The family of the browser with this desktop file id, from its entry alone (no profile
  /// file is read); none when it is not of a family Corvane knows.
  virtual std::optional<BrowserFamily> browserFamily(std::string_view /*desktopId*/) const {
    return std::nullopt;
  }

  /// The applications running now, fetched afresh on every call: a scan of the session's
  /// processes (and windows), so one call serves a whole decision.
  virtual std::vector<RunningApplication> runningApplications() const = 0;
};

}  // namespace corvane
