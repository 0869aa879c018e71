// Browser selection on a realistic configuration: ten installed browsers with domain and
// application rules, a preferences database holding a pin, and the log at its usual threshold
// of "debug"; the links are decided by each of the rules in turn, or by none.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "config/BrowsersModel.h"
#include "core/FakeWorkspace.h"
#include "routing/BrowserSelection.h"
#include "storage/Storage.h"
#include "support/TestSupport.h"

namespace corvane {
namespace {

struct Fixture {
  Fixture() {
    environment.set("HOME", home.path().string());
    auto built = std::make_shared<Config>();
    built->stripTrackingAttributes = true;
    built->pinningSeconds = 600;
    const char* names[] = {"firefox-esr",        "chromium",
                           "org.gnome.Epiphany", "google-chrome",
                           "brave-browser",      "microsoft-edge",
                           "vivaldi-stable",     "opera",
                           "librewolf",          "org.qutebrowser.qutebrowser"};
    for (const char* name : names) {
      Browser browser;
      browser.name = name;
      browser.shortcut = std::string(1, name[0]);
      browser.domains = std::vector<std::string>{std::string(name) + ".example",
                                                 "intranet." + std::string(name) + ".test",
                                                 "docs." + std::string(name) + ".org"};
      browser.apps =
          std::vector<std::string>{std::string("App of ") + name, "Mail " + std::string(name)};
      built->browsers.push_back(browser);
      workspace.install(name);
    }
    config = built;
    model = std::make_unique<BrowsersModel>(config->browsers, config, workspace);
    storage = std::make_unique<Storage>(home.path() / "preferences.sqlite3");
    storage->setLastPinnedTime(Date(std::chrono::system_clock::now()));
    storage->setPinnedBrowser("librewolf");
  }

  testing::ScratchDirectory home{"corvane-bench"};
  testing::ScopedEnvironment environment;
  testing::FakeWorkspace workspace;
  std::shared_ptr<const Config> config;
  std::unique_ptr<BrowsersModel> model;
  std::unique_ptr<Storage> storage;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_SelectBrowser(benchmark::State& state, const std::string& link, bool withSource) {
  Fixture& f = fixture();
  const std::optional<FocusAppInfo> source =
      withSource ? std::optional<FocusAppInfo>(FocusAppInfo{"org.example.Chat", "Chat",
                                                            Date(std::chrono::system_clock::now())})
                 : std::nullopt;
  // As a launch reads them: the pin from the database when the pin rule is reached.
  const auto readPin = [&f] {
    return Pin{f.storage->pinnedBrowser(), f.storage->lastPinnedTime()};
  };
  for (auto _ : state) {
    const LinkSource from{source, source ? std::string() : unknownSourceText({})};
    benchmark::DoNotOptimize(
        selectBrowser(link, from, *f.model, readPin, Date(std::chrono::system_clock::now())));
  }
  Log::shared().flush();
}
// The first browser's domain: decided at once.
BENCHMARK_CAPTURE(BM_SelectBrowser, firstDomain, std::string("https://firefox-esr.example/a"),
                  false);
// The last browser's last domain, after every application rule: the longest decided road.
BENCHMARK_CAPTURE(BM_SelectBrowser, lastDomainAfterAppRules,
                  std::string("https://docs.org.qutebrowser.qutebrowser.org/x?y=1"), true);
// No rule but the pin, which reads the preferences database.
BENCHMARK_CAPTURE(BM_SelectBrowser, pinned, std::string("https://nowhere.test/"), true);

}  // namespace
}  // namespace corvane
