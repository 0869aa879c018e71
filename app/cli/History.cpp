/*
 * Lists the routed links kept in the history database and opens one of them again. The listing
 * takes its span of days from the configuration and prints the entries as text or JSON. The number
 * shown with each entry is what a reopen takes to find the link in the same database. A
 * configuration that cannot be loaded stops a reopen, but not a listing.
 */
#include "cli/History.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Log.h"
#include "config/ConfigLoader.h"
#include "platform/linux/LinuxApplicationStarter.h"
#include "platform/linux/LinuxApplications.h"
#include "routing/Reopen.h"
#include "routing/Rules.h"
#include "storage/Storage.h"

namespace corvane {

namespace {

// Enough for "the link I opened a moment ago", and a screenful in a terminal.
constexpr std::size_t kShown = 50;

LinkHistory defaultHistory() {
  return LinkHistory(Storage::defaultDatabasePath());
}

Date now() {
  return Date(std::chrono::system_clock::now());
}

}  // namespace

std::string historyText(const std::vector<HistoryEntry>& entries) {
  std::string out;
  for (const HistoryEntry& entry : entries) {
    // Entry 12 with browser Work, rule domain, no source and workspace 2 gives "12  2024-05-01
    // 10:00:00 +0000  Work  (domain, on 2)", then the link on a second line, indented by four
    // spaces.
    out += std::to_string(entry.number) + "  " + formatPinTime(entry.time) + "  " + entry.browser +
           "  (" + entry.rule + (entry.source.empty() ? std::string() : ", from " + entry.source) +
           (entry.workspace.empty() ? std::string() : ", on " + entry.workspace) + ")\n    " +
           entry.link + "\n";
  }
  return out;
}

std::string historyJson(const std::vector<HistoryEntry>& entries) {
  using nlohmann::json;
  // Made an array from the start: a default json value is null, so an empty history would print
  // null instead of [].
  json links = json::array();
  for (const HistoryEntry& entry : entries) {
    json item = {{"number", entry.number},
                 {"time", formatPinTime(entry.time)},
                 {"link", entry.link},
                 {"browser", entry.browser},
                 {"rule", entry.rule}};
    // An empty source or workspace is written as null, so both keys are present in every item.
    item["source"] = entry.source.empty() ? json(nullptr) : json(entry.source);
    item["workspace"] = entry.workspace.empty() ? json(nullptr) : json(entry.workspace);
    links.push_back(std::move(item));
  }
  return json{{"links", links}}.dump(2) + "\n";
}

int runHistory(bool json) {
  const auto config = ConfigLoader::loadConfig();
  // Without a configuration, seven days are assumed and the listing goes on.
  const std::int64_t days = config ? LinkHistory::keptDays(*config) : 7;
  const auto entries = defaultHistory().recent(days, now(), kShown);
  const std::string output = json ? historyJson(entries) : historyText(entries);
  std::fwrite(output.data(), 1, output.size(), stdout);
  // The note goes to standard error, leaving standard output empty. JSON output needs none, as its
  // empty list already says so.
  if (!json && entries.empty()) {
    std::fprintf(stderr,
                 days > 0 ? "corvane: no link was routed in the last %lld days\n"
                          : "corvane: the history is off (historyDays = %lld)\n",
                 static_cast<long long>(days));
  }
  Log::shared().flush();
  return 0;
}

int runReopen(std::int64_t number, const std::string& entry) {
  const auto config = ConfigLoader::loadConfig();
  if (!config) {
    std::fprintf(stderr, "corvane: the configuration cannot be loaded (see %s)\n",
                 Log::logFilePath().c_str());
    return 1;
  }
  const LinuxApplications applications;
  LinuxApplicationStarter starter;
  LinkHistory history = defaultHistory();
  const auto result = reopenLink(*config, history, number, entry, applications, starter);
  // Flushed before the result is looked at, so success and failure both get their log lines
  // written.
  Log::shared().flush();
  if (const auto* failure = std::get_if<ReopenFailure>(&result)) {
    std::fprintf(stderr, "corvane: %s\n", failure->message.c_str());
    // Status 1 is kept for a browser that did not start; every other kind of failure gives 2.
    return failure->kind == ReopenFailure::Kind::notStarted ? 1 : 2;
  }
  return 0;
}

}  // namespace corvane
