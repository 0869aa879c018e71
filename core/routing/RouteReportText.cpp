/*
 * Renders a routing report, together with what the store knows of the source application, as the
 * two outputs of `explain`: aligned text lines and one JSON document. Both renderers only read
 * their arguments and share the helpers that compare query items and work out the application
 * form, so the two outputs agree on those points. The text follows the road of the link from step
 * to step, while the JSON groups the same facts by subject. The record's age is counted from the
 * `now` the caller passes, not from a clock read here.
 */
#include "routing/RouteReportText.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "routing/ApplicationLinks.h"
#include "url/URLNormalizer.h"

namespace corvane {
namespace {

std::vector<std::string> queryItems(std::string_view link) {
  std::vector<std::string> items;
  const auto question = link.find('?');
  if (question == std::string_view::npos) return items;
  std::string_view query = link.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    if (!query.substr(0, ampersand).empty()) items.emplace_back(query.substr(0, ampersand));
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (ampersand == std::string_view::npos) break;
    query.remove_prefix(ampersand + 1);
  }
  return items;
}

// For reading only: the vector is never run through a shell.
std::string shellWords(const std::vector<std::string>& argv) {
  // Joins the words with single spaces and quotes a word that is empty or has a character outside
  // the plain set. An empty argument therefore shows as '' instead of vanishing between two
  // spaces.
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text += ' ';
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) {
      text += word;
      continue;
    }
    text += '\'';
    // Inside single quotes a shell has no escape for the quote itself, so each one closes the
    // quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

double milliseconds(RouteReport::Clock::duration duration) {
  // The double count keeps the fraction: 1500 microseconds give 1.5, where a cast to whole
  // milliseconds would give 1.
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string fixed(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}
// Shortens an agent's identifier to its first 8 characters for reading; a shorter one is returned
// whole. The JSON document gives the full value.
std::string shortId(const std::string& instance) {
  return instance.size() > 8 ? instance.substr(0, 8) : instance;
}

std::string wholeSeconds(double seconds) {
  char buffer[32];
  // Rounds to the nearest whole number and does not truncate: 12.7 reads "13".
  std::snprintf(buffer, sizeof buffer, "%.0f", seconds);
  return buffer;
}

/// Who wrote the record, as far as the lock file tells: "agent 1a2b3c4d (running, watching)".
std::string writerText(const SourceReading& store) {
  // `store.record` must hold a value here; recordText checks that before it calls.
  const FocusAppInfo& record = *store.record;
  // A record without an agent name cannot be compared with the running agent, so this case is
  // settled first and the text says only whether some agent runs.
  if (record.agent.empty()) {
    return std::string("an agent that does not name itself") +
           (store.agentRunning ? "" : " (no agent running)");
  }
  std::string text = "agent " + shortId(record.agent);
  if (!store.agentRunning) return text + " (not running)";
  // Another agent runs than the one that wrote the record. An empty `runningAgent` while
  // `agentRunning` is true is shown as "starting": "agent 1a2b3c4d (gone; agent starting runs
  // now)".
  if (store.runningAgent != record.agent) {
    return text + " (gone; agent " +
           (store.runningAgent.empty() ? std::string("starting") : shortId(store.runningAgent)) +
           " runs now)";
  }
  // Reached only when the writer is the agent that runs now, so `sight` tells what that same agent
  // could see when it wrote the record.
  return text + (record.sight == FocusAppInfo::Sight::unseen ? " (running, cannot see focus)"
                                                             : " (running, watching)");
}

// One line with what was recorded, its age and its writer. An unseen record names no application,
// so its `why` stands in the place of the description.
std::string recordText(const SourceReading& store, Date now) {
  if (!store.record) return "none";
  const FocusAppInfo& record = *store.record;
  const std::string what = record.sight == FocusAppInfo::Sight::unseen
                               ? std::string("no application (") + record.why + ")"
                               : record.debugDescription();
  return what + ", " + wholeSeconds((now - record.timestamp).count()) + " s old, written by " +
         writerText(store);
}

// The application form of the link a decided entry got, when the link fits one: what the entry
// was given (the launch's own `applicationLink`), or why it got the link as it is.
struct ApplicationStep {
  // Points to the form that applicationLinkFor chose; the step does not own it.
  const ApplicationLinkForm* form = nullptr;
  // The routed link, before any change to the application's form.
  std::string before;
  // The link in the application's form. It is filled in even when `given` is false, and then shows
  // what the entry would have got.
  std::string after;
  // True when the launch carried its own `applicationLink`, which means the entry got `after`;
  // otherwise it got `before`.
  bool given = false;
};

// What of a form follows its documentation, and what was observed in use.
std::string basisText(std::string_view documented) {
  // Any value other than these three, the empty one included, falls through to the last line and
  // reads as observed for both.
  if (documented == "both") return "documented: the link and the application form";
  if (documented == "link") return "documented: the link; observed: the application form";
  if (documented == "application") return "documented: the application form; observed: the link";
  return "observed: the link and the application form";
}

// Gives nothing unless routing finished with a browser and the routed link fits a form, so callers
// may use `report.browser` without a check of their own once they hold a step.
std::optional<ApplicationStep> applicationStep(const RouteReport& report) {
  if (!report.finished || !report.browser) return std::nullopt;
  auto fitted = applicationLinkFor(report.routed);
  if (!fitted) return std::nullopt;
  const bool given = report.launch.applicationLink.has_value();
  // The launch's own link wins over the one computed here, so the report shows what was really
  // handed over; the computed one serves only when the launch has none.
  return ApplicationStep{fitted->form, report.routed,
                         given ? *report.launch.applicationLink : fitted->link, given};
}

}  // namespace

// Compares whole "name=value" items and not names: when "a=1" becomes "a=2", the item "a=1" is
// listed as removed. The result keeps the order of `before`, and items that merely changed places
// are not listed.
std::vector<std::string> removedQueryItems(const std::string& before, const std::string& after) {
  const auto kept = queryItems(after);
  const std::multiset<std::string> remaining(kept.begin(), kept.end());
  std::vector<std::string> removed;
  for (auto& item : queryItems(before)) {
    if (!remaining.contains(item)) removed.push_back(std::move(item));
  }
  return removed;
}

std::string explainText(const RouteReport& report, const SourceReading& store, Date now) {
  std::string out;
  // Pads the label to 12 columns, so the texts line up: "link" gets 8 spaces. A label of 12
  // characters or more, such as "organisation", still gets one space, so it cannot run into its
  // text.
  auto line = [&out](std::string_view label, const std::string& text) {
    out += label;
    out.append(label.size() < 12 ? 12 - label.size() : 1, ' ');
    out += text;
    out += '\n';
  };
  line("link", report.received);
  if (report.organisationFile) {
    line("organisation", *report.organisationFile + "  (its rules and rewrites are tried first)");
  }
  if (report.organisationRefused) line("organisation", "refused: " + *report.organisationRefused);
  for (const auto& key : report.ignoredKeys) {
    line("  ignored", key + " of your file: the organisation locks it");
  }
  // The road starts from the link as a browser reads it; shown when that is not as received.
  if (const std::string normalized = URLNormalizer::normalize(report.received);
      normalized != report.received) {
    line("normalized", normalized + "  (as a browser reads it)");
  }
  // In the order things happened: rewritten, cleaned, expanded (with its redirects),
  // rewritten and cleaned again.
  const auto rewritten = [&](const RouteReport::Rewrite& rewrite) {
    line("rewritten", rewrite.after + "  (" + rewrite.what + ")");
  };
  // The same list is walked twice, before and after the expansion, and the `afterExpansion` flag
  // picks the pass in which a rewrite is printed.
  for (const auto& rewrite : report.rewrites) {
    if (!rewrite.afterExpansion) rewritten(rewrite);
  }
  const auto cleaned = [&](const std::pair<std::string, std::string>& cleaning) {
    const auto& [before, after] = cleaning;
    const auto removed = removedQueryItems(before, after);
    std::string items;
    for (const auto& item : removed) items += (items.empty() ? "" : ", ") + item;
    line("cleaned",
         after + (removed.empty() ? "  (nothing removed)" : "  (removed " + items + ")"));
  };
  // The first cleaning belongs before the expansion and later ones after it. An empty list is
  // reported as the option being off; a cleaning that changed nothing is still in the list and
  // prints "(nothing removed)".
  if (report.cleanings.empty()) line("cleaned", "(stripTrackingAttributes is off)");
  if (!report.cleanings.empty()) cleaned(report.cleanings.front());
  // The order of these cases matters: the option being off comes first, then a result, then the
  // marker for an expansion that was left out on purpose. The last branch is a real failure, or
  // "no answer" when no error was noted. An empty `expansionError` does not equal the marker, so
  // it reaches that branch.
  if (!report.expansionAsked) {
    line("expanded", "(expandShortenURLs is off)");
  } else if (report.expanded) {
    line("expanded", *report.expanded);
    for (const std::string& redirect : report.redirects) line("  redirect", redirect);
  } else if (report.expansionError == kExpansionNotAsked) {
    line("expanded", "(not asked: " + report.notAskedBecause + ")");
  } else {
    line("expanded", "not expanded: " + report.expansionError.value_or("no answer"));
  }
  for (const auto& rewrite : report.rewrites) {
    if (rewrite.afterExpansion) rewritten(rewrite);
  }
  // Starts at 1 because the first cleaning was printed above; with no cleanings the loop does not
  // run.
  for (std::size_t i = 1; i < report.cleanings.size(); ++i) cleaned(report.cleanings[i]);
  if (report.sourceApp) {
    // A source given by the caller is shown with how it was given; any other is said to come from
    // the store.
    line("source",
         report.sourceApp->debugDescription() +
             (report.sourceGiven ? "  (" + report.sourceGivenHow + ")" : "  (from the store)"));
  } else {
    line("source", "unknown (" +
                       (store.unknownWhy.empty() ? std::string("no application recorded")
                                                 : store.unknownWhy) +
                       ")");
  }
  line("record", recordText(store, now));
  out += "rules\n";
  for (const RuleStep& step : report.rules) {
    // Both words are padded to the same width, so the browsers and reasons stand in one column.
    std::string text = step.matched ? "match     " : "no match  ";
    if (!step.browser.empty()) text += step.browser + ": ";
    line("  " + step.rule, text + step.reason);
  }
  // The two branches differ in what the entry received: the application's form when its link was
  // given, else the routed link, with the form shown only for comparison.
  if (const auto application = applicationStep(report)) {
    const std::string scheme(application->form->scheme);
    if (application->given) {
      line("application", report.browser->name + " declares x-scheme-handler/" + scheme +
                              ": it gets the link in the application's form");
      line("  before", application->before);
      line("  after", application->after);
    } else {
      line("application", "the link fits the " + scheme + " form, but " + report.browser->name +
                              " does not declare x-scheme-handler/" + scheme +
                              ": it gets the link as it is");
      line("  form", application->after);
    }
    line("  follows", std::string(application->form->documentation) + "; " +
                          basisText(application->form->documented));
  }
  // An unfinished report is tested first, so a browser left in it is not shown as the result.
  if (!report.finished) {
    line("result", "error: the link was not routed");
  } else if (report.browser) {
    line("result", report.browser->displayName());
    line("  entry", report.entry ? report.entry->string() : std::string("(not found)"));
    for (const auto& command : report.launch.commands) line("  command", shellWords(command));
    if (report.launch.error) line("  error", *report.launch.error);
    for (const auto& warning : report.launch.warnings) line("  warning", warning);
  } else {
    // Neither an error nor a browser: the picker is the result, and an empty list of entries is
    // said in words.
    std::string names;
    for (const auto& browser : report.picker) {
      names += (names.empty() ? "" : ", ") + browser.displayName();
    }
    line("result", "picker, showing " + (names.empty() ? std::string("no browser") : names));
  }
  std::string times;
  for (const auto& timing : report.timings) {
    times +=
        (times.empty() ? "" : ", ") + timing.step + " " + fixed(milliseconds(timing.took)) + " ms";
  }
  line("times", times);
  return out;
}

std::string explainJson(const RouteReport& report, const SourceReading& store, Date now) {
  using nlohmann::json;
  json document;
  // The first key turns the null value into an object. nlohmann::json keeps object keys sorted, so
  // the order of these assignments does not show in the output.
  document["link"] = report.received;
  // The key is present only when there is an organisation file or one was refused; `ignoredKeys`
  // is then there even when empty.
  if (report.organisationFile || report.organisationRefused) {
    json organisation = {{"ignoredKeys", report.ignoredKeys}};
    if (report.organisationFile) organisation["file"] = *report.organisationFile;
    if (report.organisationRefused) organisation["refused"] = *report.organisationRefused;
    document["organisation"] = organisation;
  }
  document["normalized"] = URLNormalizer::normalize(report.received);
  // Made an array at once, so an empty list is written as [] and not as null; the other lists
  // below do the same.
  json cleanings = json::array();
  for (const auto& [before, after] : report.cleanings) {
    cleanings.push_back(
        {{"before", before}, {"after", after}, {"removed", removedQueryItems(before, after)}});
  }
  document["cleaning"] = cleanings;
  json rewrites = json::array();
  for (const auto& rewrite : report.rewrites) {
    rewrites.push_back({{"rewrite", rewrite.what},
                        {"before", rewrite.before},
                        {"after", rewrite.after},
                        {"afterExpansion", rewrite.afterExpansion}});
  }
  document["rewrites"] = rewrites;
  json expansion = {{"asked", report.expansionAsked}};
  if (report.expanded) {
    expansion["result"] = *report.expanded;
    expansion["redirects"] = report.redirects;
  }
  if (report.expansionError) expansion["error"] = *report.expansionError;
  document["expansion"] = expansion;
  if (report.sourceApp) {
    document["source"] = {{"desktopId", report.sourceApp->desktopId},
                          {"name", report.sourceApp->name},
                          {"given", report.sourceGiven}};
  } else {
    // A null source comes with its reason under a key of its own, so a reader can test `source`
    // alone. The reason is passed on as it is, and may be empty.
    document["source"] = nullptr;
    document["sourceUnknown"] = store.unknownWhy;
  }
  if (store.record) {
    const FocusAppInfo& record = *store.record;
    document["record"] = {
        {"desktopId", record.desktopId},
        {"name", record.name},
        {"ageSeconds", (now - record.timestamp).count()},
        {"agent", record.agent.empty() ? json(nullptr) : json(record.agent)},
        {"sight", record.sight == FocusAppInfo::Sight::unseen ? "unseen" : "watching"},
        {"writerRunning",
         store.agentRunning && !record.agent.empty() && store.runningAgent == record.agent},
    };
    if (!record.why.empty()) document["record"]["why"] = record.why;
  } else {
    document["record"] = nullptr;
  }
  json rules = json::array();
  for (const RuleStep& step : report.rules) {
    rules.push_back({{"rule", step.rule},
                     {"browser", step.browser},
                     {"matched", step.matched},
                     {"reason", step.reason}});
  }
  document["rules"] = rules;
  document["routed"] = report.routed;
  if (const auto application = applicationStep(report)) {
    document["applicationLink"] = {
        {"scheme", application->form->scheme},
        {"handler", "x-scheme-handler/" + std::string(application->form->scheme)},
        {"given", application->given},
        {"before", application->before},
        // What the entry gets: the application form, or the link as it is.
        {"after", application->given ? application->after : application->before},
        {"applicationForm", application->after},
        {"documentation", application->form->documentation},
        {"documented", application->form->documented},
    };
  } else {
    document["applicationLink"] = nullptr;
  }
  // `kind` tells the reader which keys to expect: error, browser or picker, tested in the same
  // order as in the text.
  json result;
  if (!report.finished) {
    result = {{"kind", "error"}, {"error", "the link was not routed"}};
  } else if (report.browser) {
    result = {{"kind", "browser"},
              {"browser", report.browser->name},
              {"entry", report.entry ? json(report.entry->string()) : json(nullptr)},
              {"commands", report.launch.commands}};
    // Optional facts are left out when there is nothing to say, while `entry` is always there for
    // a browser and is null when it was not found.
    if (report.browser->profile) result["profile"] = *report.browser->profile;
    if (!report.launch.warnings.empty()) result["warnings"] = report.launch.warnings;
    if (report.launch.error) result["error"] = *report.launch.error;
  } else {
    json names = json::array();
    for (const auto& browser : report.picker) names.push_back(browser.name);
    result = {{"kind", "picker"}, {"browsers", names}};
  }
  document["result"] = result;
  // An object keyed by step name, so it stays {} without timings, and steps sharing a name keep
  // the last time. Values are unrounded, unlike the two decimals of the text.
  json times = json::object();
  for (const auto& timing : report.timings) times[timing.step] = milliseconds(timing.took);
  document["timesMs"] = times;
  return document.dump(2) + "\n";
}

}  // namespace corvane
