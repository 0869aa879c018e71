/*
 * Chooses the browser for a link by walking the routing rules in order until one decides or wants
 * the user asked. The rules that apply judge the same query, built once per call, and a narrator
 * passes each outcome to the log and, when the caller gave a trace, records the steps there. No
 * browser is returned both when a rule asks and when none decides.
 */
#include "routing/BrowserSelection.h"

#include "Log.h"
#include "config/BrowsersModel.h"

namespace corvane {
namespace {

/// Tells every rule's outcome: in the log always, in the trace when there is one.
class Narrator final : public RuleNarration {
 public:
  explicit Narrator(std::vector<RuleStep>* trace) : trace_(trace) {}

  void tell(const Rule& rule, const RuleQuery& query, const RuleOutcome& outcome) {
    // Set before narrating, because the rule calls back into step(), which stamps this kind on
    // each trace entry.
    rule_ = rule.kind();
    rule.narrate(query, outcome, *this);
  }

  // Adds a step for each browser the rule claims but the model reports as unavailable; without a
  // trace it does nothing.
  void skipped(const Rule& rule, const BrowsersModel& model) {
    if (!trace_) return;
    for (const auto& browser : model.browsers()) {
      if (!rule.claims(browser)) continue;
      if (const auto why = model.whyUnavailable(browser)) {
        trace_->push_back(
            {std::string(rule.kind()), browser.displayName(), false, "skipped: " + *why});
      }
    }
  }

  void log(const std::string& message, bool debug) override {
    Log::shared().log(message, debug ? Log::Level::debug : Log::Level::info);
  }
  // `browser` must not be null.
  void step(const Browser* browser, bool matched,
            const std::function<std::string()>& reason) override {
    step(browser->displayName(), matched, reason);
  }
  void step(const std::string& name, bool matched,
            const std::function<std::string()>& reason) override {
    // Built only for an explanation: a launch pays nothing for the words.
    if (trace_) trace_->push_back({std::string(rule_), name, matched, reason()});
  }

 private:
  std::vector<RuleStep>* trace_;
  std::string_view rule_;
};

}  // namespace

std::string unknownSourceText(const std::string& why) {
  return "source application unknown (" + (why.empty() ? "no application recorded" : why) + ")";
}

std::optional<Browser> selectBrowser(const std::string& link, const LinkSource& source,
                                     const BrowsersModel& model,
                                     const std::function<Pin()>& readPin, Date now,
                                     std::vector<RuleStep>* trace, std::string* decidedBy,
                                     const LastInFront& lastInFront) {
  const std::vector<Browser> available = model.availableBrowsers();
  Log::shared().log("check for number of available browsers: " + std::to_string(available.size()),
                    Log::Level::debug);
  const PinReading pin(readPin);
  const LastInFrontReading last(lastInFront);
  // The model must have a configuration at this point, as the pointer is dereferenced unchecked.
  const RuleQuery query{link, source.app, source.unknown, *model.config(), available, pin,
                        now,  last};
  Narrator narrator(trace);
  for (const Rule* rule : routingRules()) {
    if (!rule->applies(query)) continue;
    narrator.skipped(*rule, model);
    const RuleOutcome outcome = rule->decide(query);
    // Told before the outcome is acted on, so the rule that ends the walk is narrated too.
    narrator.tell(*rule, query, outcome);
    // Asking takes precedence over a decision and leaves `decidedBy` untouched.
    if (outcome.ask) return std::nullopt;
    if (outcome.decision) {
      if (decidedBy != nullptr) {
        // The last row compared names the decision by its label; without one, the rule's kind
        // does.
        const ConfiguredRule* table =
            outcome.compared.empty() ? nullptr : outcome.compared.back().rule;
        *decidedBy = table != nullptr ? table->label() : std::string(rule->kind());
      }
      return outcome.opened ? *outcome.opened : *outcome.decision;
    }
  }
  return std::nullopt;
}

}  // namespace corvane
