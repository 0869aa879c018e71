#pragma once

#include <filesystem>
#include <string>

namespace corvane {

/// `corvane remember LINK BROWSER`: adds the link's host to the `domains` of the entry BROWSER
/// in the configuration at `file`, through its writer. Prints one line: on standard output what
/// was added (0) or that the entry takes such links already (0); on standard error why nothing
/// was added: an earlier rule takes them, or the host would be too wide a rule (1), the file
/// cannot be read or written (1, with FILE:LINE:COLUMN), no such entry (2).
int runRemember(const std::filesystem::path& file, const std::string& link,
                const std::string& entry);

/// `corvane config set KEY VALUE`: sets a top-level setting in the configuration at `file`,
/// through its writer, whose value the command line has checked. One line: what was set, or
/// that it held that value already (0); why the file cannot be read or written (1).
int runConfigSet(const std::filesystem::path& file, const std::string& key,
                 const std::string& value);

}  // namespace corvane
