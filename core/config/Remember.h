#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/Config.h"
#include "config/ConfigEdit.h"
#include "config/ConfigWriter.h"
#include "config/SystemConfig.h"
#include "url/PublicSuffixList.h"

namespace corvane {

/// What remembering a link's host for an entry comes to: `corvane remember` and the picker's
/// "remember this choice" both ask, and show `message`.
struct RememberOutcome {
  enum class Kind {
    /// The host goes into the entry's `domains`, and the next link to it opens there.
    added,
    /// The entry's own `domains` or `urls`, or a `[[rules]]` table that sends the link to the
    /// entry, take the link already.
    alreadyThere,
    /// An earlier rule takes the link for something else, so a domain of the entry would
    /// never decide it.
    claimed,
    /// The host would make a rule that matches far more than one site (no host, an IP address,
    /// localhost, a single label, a public suffix).
    refusedHost,
    /// No entry has that name, or name and profile.
    noSuchEntry,
  };

  Kind kind = Kind::noSuchEntry;
  /// The link's host, as the rules see it; empty when it has none.
  std::string host;
  /// The entry's place in `browsers`, when there is one.
  std::optional<std::size_t> entry;
  /// For `claimed` and `alreadyThere`: what takes the link ("rules[2]", "browsers[0].domains").
  std::string by;
  /// One line for the user: what was added where, or why nothing was.
  std::string message;
  /// For `added`: the edit that appends the host to the entry's `domains`.
  std::optional<AppendString> edit;
};

/// The link as the rules would see it, short of expansion: as a browser reads it, out of a
/// redirect wrapper when the configuration unwraps them, and through the configured rewrites.
/// (Cleaning changes no host.)
std::string linkForRules(const Config& config, std::string_view link);

/// What remembering the host of `link` (as the rules see it) for the entry `entryKey` does in
/// `config`: its `name`, or "name/profile" for an entry with a profile, as the pin stores it.
/// Changes nothing.
RememberOutcome decideRemember(const Config& config, std::string_view link,
                               std::string_view entryKey, const PublicSuffixList& suffixes);

/// How the link given to `remember` stands.
enum class LinkForm {
  /// As it came (a command's argument): taken through `linkForRules` first.
  received,
  /// As the rules saw it already (the picker's link).
  routed,
};

/// Remembers the host of `link` for the entry `entryKey` in the file `writer` edits: decided on
/// what the file holds under the writer's lock, joined to the `organisation`'s file when there
/// is one (whose rules come first, and whose entries the user's file cannot change), and, when
/// the outcome is `added`, written. The outcome, or why the file could not be read or written
/// (then it is as it was).
std::variant<RememberOutcome, ConfigEditError> remember(ConfigWriter& writer, std::string_view link,
                                                        LinkForm form, std::string_view entryKey,
                                                        const PublicSuffixList& suffixes,
                                                        const SystemConfig* organisation = nullptr);

/// `remember` in the user's configuration `file`, as the command and the picker do: beside the
/// organisation's file when there is one, with the system's public suffix list (without it a
/// single label is still refused; "co.uk" then is not).
std::variant<RememberOutcome, ConfigEditError> rememberInFile(const std::filesystem::path& file,
                                                              std::string_view link, LinkForm form,
                                                              std::string_view entryKey);

}  // namespace corvane
