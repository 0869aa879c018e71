/*
 * Turns the profile configured for a browser entry into command-line options, or into a sentence
 * saying why there are none. selectProfile fetches the browser's profiles from Applications,
 * matches the configured text with findProfile and passes the hit to profileOptions. The remaining
 * functions map a family to fixed text, and no state is kept between calls.
 */
#include "routing/BrowserProfile.h"

namespace corvane {

// The result points into `profiles`, so it is valid only while that object and its list stay
// unchanged.
const BrowserProfile* findProfile(const BrowserProfiles& profiles, std::string_view wanted) {
  for (const BrowserProfile& profile : profiles.profiles) {
    if (profile.name == wanted) return &profile;
  }
  // Firefox's option takes the name itself, so only Chromium has a second form.
  if (profiles.family == BrowserFamily::chromium) {
    // A second pass, not a second test in the first loop, so a shown name beats a directory
    // wherever it stands in the list.
    for (const BrowserProfile& profile : profiles.profiles) {
      if (profile.directory == wanted) return &profile;
    }
  }
  return nullptr;
}

std::vector<std::string> profileOptions(BrowserFamily family, const BrowserProfile& profile) {
  switch (family) {
    case BrowserFamily::chromium:
      // One word: Chromium reads "--profile-directory DIR" as the option and a link.
      return {"--profile-directory=" + profile.directory};
    case BrowserFamily::firefox:
      // Two separate arguments, unlike Chromium's single word.
      return {"-P", profile.directory};
  }
  return {};
}

std::string privateWindowOption(BrowserFamily family) {
  switch (family) {
    case BrowserFamily::chromium:
      return "--incognito";
    case BrowserFamily::firefox:
      return "--private-window";
  }
  return {};
}

std::string_view familyName(BrowserFamily family) {
  switch (family) {
    case BrowserFamily::chromium:
      return "chromium";
    case BrowserFamily::firefox:
      return "firefox";
  }
  return "";
}

ProfileSelection selectProfile(const Browser& browser, const Applications& applications) {
  if (!browser.profile) return {};
  const std::string& wanted = *browser.profile;
  const std::optional<BrowserProfiles> profiles = applications.browserProfiles(browser.name);
  if (!profiles) {
    return {{},
            "the profile \"" + wanted + "\" of " + browser.name +
                " cannot be chosen: Corvane does not know how this browser selects a profile; "
                "it starts without one"};
  }
  if (const BrowserProfile* profile = findProfile(*profiles, wanted)) {
    return {profileOptions(profiles->family, *profile), std::nullopt};
  }
  std::string known;
  for (const BrowserProfile& profile : profiles->profiles) {
    // The separator goes before all but the first name: Home and Work give "Home", "Work".
    known += (known.empty() ? "\"" : ", \"") + profile.name + "\"";
  }
  return {{},
          "no profile \"" + wanted + "\" of " + browser.name + " in " +
              profiles->location.string() + " (" +
              (known.empty() ? std::string("it has none") : "it has " + known) +
              "); it starts without one"};
}

}  // namespace corvane
