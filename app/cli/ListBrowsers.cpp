/*
 * Builds text and prints nothing: both listings walk the installed browsers and ask Applications
 * for the profiles behind each desktop id. The plain one describes the answer line by line, while
 * the TOML one first expands it into one entry per profile and leaves the formatting to
 * ConfigLoader. The message for an empty search needs no lookup and only joins fixed text with the
 * folders it is given.
 */
#include "cli/ListBrowsers.h"

#include <optional>

#include "desktop/Applications.h"
#include "routing/BrowserProfile.h"

namespace corvane {

std::string listBrowsersText(const std::vector<InstalledBrowser>& installed,
                             const Applications& applications) {
  std::string text;
  for (const InstalledBrowser& browser : installed) {
    text += browser.desktopId + "  " + browser.name + "  ";
    const std::optional<BrowserProfiles> profiles = applications.browserProfiles(browser.desktopId);
    // No value is a different case from an empty profile list: the empty list still gets its
    // family and location printed, as "no profiles in ...".
    if (!profiles) {
      text += "no profiles Corvane can choose\n";
      continue;
    }
    text += std::string(familyName(profiles->family)) + " family, " +
            (profiles->profiles.empty() ? "no profiles in " : "profiles in ") +
            profiles->location.string() + "\n";
    for (const BrowserProfile& profile : profiles->profiles) {
      std::string option;
      // Joins the option words with single spaces, so "a" and "b" become "a b"; the first word
      // gets no separator.
      for (const std::string& word : profileOptions(profiles->family, profile)) {
        option += (option.empty() ? "" : " ") + word;
      }
      text +=
          "  \"" + profile.name + "\"  " + option + (profile.isDefault ? "  default" : "") + "\n";
    }
  }
  return text;
}

std::string listBrowsersToml(const std::vector<InstalledBrowser>& installed,
                             const Applications& applications) {
  std::vector<InstalledBrowser> entries;
  for (const InstalledBrowser& browser : installed) {
    const std::optional<BrowserProfiles> profiles = applications.browserProfiles(browser.desktopId);
    // Both cases keep the browser as a single entry, so it is not lost from the output.
    if (!profiles || profiles->profiles.empty()) {
      entries.push_back(browser);
      continue;
    }
    for (const BrowserProfile& profile : profiles->profiles) {
      // A copy for each profile: three profiles give three entries that differ only in profile.
      InstalledBrowser entry = browser;
      entry.profile = profile.name;
      entries.push_back(std::move(entry));
    }
  }
  return "# The browsers installed here, one entry per profile; paste into\n"
         "# ~/.config/corvane/.corvane.toml and keep the ones you want.\n" +
         ConfigLoader::browserTables(entries);
}

// The closing advice points to the first folder, so the order of the searched folders matters.
std::string noBrowsersFoundText(const std::vector<std::filesystem::path>& searched) {
  std::string text =
      "No web browser found. Corvane finds a browser by its desktop entry: a .desktop file\n"
      "whose MimeType has x-scheme-handler/https and whose program exists (not NoDisplay), in\n";
  for (const std::filesystem::path& directory : searched) text += "  " + directory.string() + "\n";
  text +=
      "Install a browser, or give it such a desktop entry in the first of these folders, then\n"
      "run corvane list-browsers again.\n";
  return text;
}

}  // namespace corvane
