/*
 * Opens a link of the history again in an entry the caller names, without running rewrites,
 * cleaning or rules on it. The link is looked up first, then the entry, and then the browser is
 * started; each failure returns at once with its own kind and message. Only a successful start
 * adds a record to the history.
 */
#include "routing/Reopen.h"

#include <chrono>

#include "Log.h"
#include "routing/BrowserOpen.h"

namespace corvane {

std::variant<HistoryEntry, ReopenFailure> reopenLink(const Config& config, LinkHistory& history,
                                                     std::int64_t number,
                                                     const std::string& entryKey,
                                                     const Applications& applications,
                                                     ApplicationStarter& starter) {
  using Kind = ReopenFailure::Kind;
  // One clock reading serves both the lookup and the new record's time.
  const Date now(std::chrono::system_clock::now());
  const std::int64_t days = LinkHistory::keptDays(config);
  const auto found = history.find(number, days, now);
  if (!found) {
    return ReopenFailure{Kind::noSuchLink, "the history has no link numbered " +
                                               std::to_string(number) + " (see corvane history)"};
  }
  const Browser* browser = nullptr;
  std::string entries;
  // The first entry with exactly this key wins, but the loop runs on so that a refusal can list
  // them all, as in "A, B".
  for (const Browser& candidate : config.browsers) {
    if (browser == nullptr && candidate.entryKey() == entryKey) browser = &candidate;
    entries += (entries.empty() ? "" : ", ") + candidate.entryKey();
  }
  if (browser == nullptr) {
    return ReopenFailure{Kind::noSuchEntry,
                         "no entry is named \"" + entryKey + "\"; the entries are " + entries};
  }
  Log::shared().log("Reopening " + found->link + " in " + browser->displayName(),
                    Log::Level::notice);
  if (const auto error = openInBrowser(*browser, found->link, applications, starter).error) {
    Log::shared().log("Cannot open the link: " + *error, Log::Level::error);
    return ReopenFailure{Kind::notStarted,
                         "cannot start " + browser->displayName() + ": " + *error};
  }
  // Source and workspace carry over from the old record; the entry is the one chosen now.
  HistoryEntry again{.time = now,
                     .link = found->link,
                     .source = found->source,
                     .workspace = found->workspace,
                     .browser = browser->entryKey(),
                     .rule = "reopen"};
  history.add(again, days, now);
  return again;
}

}  // namespace corvane
