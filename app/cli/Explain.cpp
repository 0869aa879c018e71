#include "cli/Explain.h"

#include <chrono>
#include <cstdio>

#include "Log.h"
#include "cli/CheckConfig.h"
#include "config/ConfigLoader.h"
#include "platform/ResolverModule.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/LinuxApplicationStarter.h"
#include "platform/linux/LinuxApplications.h"
#include "routing/RouteReport.h"
#include "routing/RouteReportText.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"

namespace corvane {
namespace {

// Expansion answered at once: explain waits for the network itself rather than running a main
// loop, and with --no-expand never asks it.
class ImmediateResolver final : public LinkResolver {
 public:
  ImmediateResolver(bool skip, RouteReport& report) : skip_(skip), report_(report) {}
  void resolve(const std::string& link, std::function<void(ResolveResult)> done) override {
    if (skip_) {
      done(ResolveError{ResolveError::Kind::other, std::string(kExpansionNotAsked)});
      return;
    }
    done(resolveWithRedirects(link, report_.redirects));
  }

 private:
  bool skip_;
  // Held by reference, so the report has to outlive the resolver.
  RouteReport& report_;
};

std::optional<FocusAppInfo> givenSource(const std::string& desktopId,
                                        const Applications& applications) {
  // The agent records an application by its entry's Name, which is what `apps` rules name.
  FocusAppInfo app{desktopId, desktopId, Date(std::chrono::system_clock::now())};
  // The id stands in for the name when no entry is found or it cannot be loaded, so an unknown id
  // still yields a source, matched under its id.
  if (auto file = applications.entryPath(desktopId)) {
    if (auto entry = xdg::DesktopEntry::load(*file, desktopId)) app.name = entry->name();
  }
  return app;
}

// An unfinished report gives 1 before anything else is looked at. A chosen browser whose launch
// has an error gives 1 too, so 3 is left for a finished routing that chose no browser.
int exitStatus(const RouteReport& report) {
  if (!report.finished) return 1;
  if (report.browser) return report.launch.error ? 1 : 0;
  return 3;
}

}  // namespace

int runExplain(const CommandLine& line) {
  RouteReport report;
  const LinuxApplications applications;
  // The configuration is read as a launch reads it, but never written: explaining a link on a
  // machine without one must not create it.
  ConfigSources sources;
  auto loaded = ConfigLoader::loadConfig(&sources);
  if (sources.systemFile) report.organisationFile = sources.systemFile->string();
  if (sources.systemRefused) report.organisationRefused = sources.systemRefused->what();
  report.ignoredKeys = sources.ignoredKeys;
  if (!loaded) {
    const auto file = ConfigLoader::configFilePath();
    const auto problem = firstConfigError(file, applications)
                             .value_or(file.string() +
                                       ": error: the configuration cannot be "
                                       "loaded (see " +
                                       Log::logFilePath().string() + ")");
    std::fprintf(stderr, "%s\n", problem.c_str());
    Log::shared().flush();
    return 1;
  }
  auto config = std::make_shared<const Config>(std::move(*loaded));
  Log::shared().setLevelName(config->logLevel);
  report.mark("configuration");

  ImmediateResolver resolver(line.noExpand, report);
  LinuxApplicationStarter starter;
  std::optional<FocusAppInfo> source;
  if (line.from) source = givenSource(*line.from, applications);
  traceRoute(report, config, applications, starter, Storage::shared(), resolver, line.links,
             std::move(source));
  Log::shared().flush();

  // The record is shown whether it was used or not (a source given with --from skips it).
  auto last = Storage::shared().lastSourceReading();
  const SourceReading store = last ? std::move(*last) : Storage::shared().readSourceApplication();
  const Date now(std::chrono::system_clock::now());
  const std::string output =
      line.json ? explainJson(report, store, now) : explainText(report, store, now);
  std::fwrite(output.data(), 1, output.size(), stdout);
  return exitStatus(report);
}

}  // namespace corvane
