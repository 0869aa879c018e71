#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "storage/FocusAppInfo.h"

namespace corvane {

/// The pin as the store holds it: the entry last chosen in the picker, and when.
struct Pin {
  std::optional<std::string> browser;
  std::optional<Date> time;
};

/// The pin, read from the store on first need: a link that an earlier rule decides never
/// reads it.
class PinReading {
 public:
  explicit PinReading(std::function<Pin()> read) : read_(std::move(read)) {}
  const Pin& get() const {
    if (!pin_) pin_ = read_ ? read_() : Pin{};
    return *pin_;
  }

 private:
  std::function<Pin()> read_;
  mutable std::optional<Pin> pin_;
};

/// The configured browser whose window was in front last, as the agent recorded it: its
/// desktop id and when. Asked for with the ids of the browsers that may take the link.
using LastInFront =
    std::function<std::optional<std::pair<std::string, Date>>(const std::vector<std::string>&)>;

/// The answer of `LastInFront`, asked for on first need: a link that an earlier rule decides
/// never reads the store for it.
class LastInFrontReading {
 public:
  explicit LastInFrontReading(LastInFront read) : read_(std::move(read)) {}
  const std::optional<std::pair<std::string, Date>>& get(
      const std::vector<Browser>& available) const {
    if (!read_) return none_;
    if (!answer_) {
      std::vector<std::string> ids;
      for (const Browser& browser : available) {
        if (std::find(ids.begin(), ids.end(), browser.name) == ids.end()) {
          ids.push_back(browser.name);
        }
      }
      answer_ = read_(ids);
    }
    return *answer_;
  }

 private:
  LastInFront read_;
  mutable std::optional<std::optional<std::pair<std::string, Date>>> answer_;
  std::optional<std::pair<std::string, Date>> none_;
};

/// What the rules are asked about one link.
struct RuleQuery {
  const std::string& link;
  const std::optional<FocusAppInfo>& sourceApp;
  /// "source application unknown (why)", for a link without a source application.
  const std::string& unknownSource;
  const Config& config;
  /// The configured browsers that can take the link, in configuration order.
  const std::vector<Browser>& available;
  const PinReading& pin;
  Date now;
  /// The browser in front last; never read unless a rule asks for it.
  const LastInFrontReading& lastInFront;
};

/// One claim a rule compared with the link or its source: an entry's `apps` or `domains` value.
struct Comparison {
  /// What kind of claim it is, where one rule compares more than one kind.
  enum class Claim { plain, pattern, configuredRule };
  const Browser* browser;
  std::string_view claim;
  bool matched;
  Claim kind = Claim::plain;
  /// For a `[[rules]]` table: the table, and the first of its conditions (or its `browser`)
  /// that did not hold.
  const ConfiguredRule* rule = nullptr;
  std::string_view failed = {};
};

/// What a rule found: the entry that takes the link (one of `RuleQuery::available`), or none
/// when the rule passes; and the claims it compared on the way, in order.
struct RuleOutcome {
  const Browser* decision = nullptr;
  std::vector<Comparison> compared = {};
  /// The entry as it opens the link, when the rule adds to it (a private window, arguments).
  std::optional<Browser> opened = std::nullopt;
  /// The rule sends the link to the picker, whatever a later rule would decide.
  bool ask = false;
};

/// Where a rule's outcome is told: the log and, for `corvane explain`, the steps tried.
class RuleNarration {
 public:
  virtual ~RuleNarration() = default;
  virtual void log(const std::string& message, bool debug = true) = 0;
  /// One step as `corvane explain` shows it; `reason` is only asked for when it is shown.
  virtual void step(const Browser* browser, bool matched,
                    const std::function<std::string()>& reason) = 0;
  /// A step of no single entry (`name` may be empty, or an entry that is not available).
  virtual void step(const std::string& name, bool matched,
                    const std::function<std::string()>& reason) = 0;
};

/// One kind of rule. The decision and its words are apart: `decide` finds the outcome and
/// touches nothing else, `narrate` tells it. A new kind is one more class and one more line in
/// `routingRules`.
class Rule {
 public:
  virtual ~Rule() = default;
  /// The kind's name, as `corvane explain` and its JSON give it.
  virtual std::string_view kind() const = 0;
  /// Whether the rule is tried for this link at all.
  virtual bool applies(const RuleQuery& /*query*/) const { return true; }
  /// Whether `browser` has a claim of this kind: an explanation names the configured entries
  /// with one that the rule could not use, and why.
  virtual bool claims(const Browser& /*browser*/) const { return false; }
  virtual RuleOutcome decide(const RuleQuery& query) const = 0;
  virtual void narrate(const RuleQuery& query, const RuleOutcome& outcome,
                       RuleNarration& narration) const = 0;
};

/// The rules in the order they are tried: the `[[rules]]` tables, the single running browser,
/// the source application, the domains and link patterns, the default entry, the pin, the
/// workspace the link was opened on, then the browser in front last.
std::span<const Rule* const> routingRules();

/// ["a", "b"], or [] for an empty list.
std::string quotedList(const std::vector<std::string>& items);

/// 2024-05-01 10:00:00 +0000
std::string formatPinTime(Date time);

}  // namespace corvane
