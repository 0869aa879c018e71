/*
 * Tests how a link's host is added to the domains of a browser entry, so that later links to it
 * open there. `decideRemember` works on a parsed configuration and answers with a kind, a message
 * and, where something is to be added, an edit. `linkForRules` gives the link in the form the
 * rules compare. `remember` does the whole step on a file through a `ConfigWriter`, so the last
 * tests compare the file's text byte for byte.
 */
#include "config/Remember.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "TestHome.h"
#include "config/TOMLParser.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Kind = RememberOutcome::Kind;

// Each kind of claim a link can meet before an entry's new domain: [[rules]] with and without a
// source, one that asks, one whose browser is no entry; entries with domains, a link pattern,
// and two of one browser told apart by their profile.
const std::string kConfiguration = R"(
[[rules]]
from = ["Slack"]
domains = ["chat.example"]
browser = "firefox"

[[rules]]
domains = ["meet.example"]
browser = "chromium"
profile = "Work"

[[rules]]
urls = ["ask.example/*"]
ask = true

[[rules]]
domains = ["ghost.example"]
browser = "nowhere"

[[browsers]]
name = "firefox"
domains = ["mail.example"]
urls = ["docs.example/private/*"]

[[browsers]]
name = "chromium"
profile = "Work"
domains = ["work.example"]

[[browsers]]
name = "chromium"
profile = "Home"

[[browsers]]
name = "brave"
)";

// Holds a wildcard, its exception and an international name, so that the hosts refused and
// accepted below meet each form of rule.
const char* const kSuffixes = "com\nuk\nco.uk\n*.ck\n!www.ck\ncn\n公司.cn\ngithub.io\n";

// `by` and `says` default to empty. An empty `by` is still compared, so it states that nothing
// takes the link; an empty `says` is found in any message and checks nothing.
struct RememberCase {
  const char* link;
  const char* entry;
  Kind kind;
  /// What takes the link, for claimed and alreadyThere.
  std::string by = {};
  /// A part of the message.
  std::string says = {};
};

// The rules are tried before the entries' domains and patterns. If one of them already decides the
// link, adding a domain would have no effect or be redundant, so the outcome is `claimed` or
// `alreadyThere` and nothing is edited.
TEST(RememberTest, DecidesByTheHostAndTheRulesTriedBeforeTheEntrysDomains) {
  const Config config = TOMLParser::parseText(kConfiguration);
  const PublicSuffixList suffixes(kSuffixes);
  // Indexes count from 0 in file order: firefox is browsers[0], chromium/Work 1, chromium/Home 2
  // and brave 3. chat.example can be added because its rule applies to one source only, and
  // ghost.example because its rule names no entry. A domain matches anywhere in the host, so
  // webmail.example is taken by "mail.example". 10.1 and 127.0x1 are short spellings of IPv4
  // addresses and are refused as such.
  const std::vector<RememberCase> cases = {
      // Added: no rule takes the link, whatever the source.
      {"https://news.example/a?b=1", "firefox", Kind::added, "",
       "Added \"news.example\" to the domains of firefox (browsers[0]): links to it open there"},
      {"https://news.example/", "chromium/Home", Kind::added, "",
       "to the domains of chromium/Home (browsers[2])"},
      {"https://chat.example/", "brave", Kind::added, "", "(browsers[3])"},
      {"https://ghost.example/", "brave", Kind::added},
      {"https://www.ck/", "brave", Kind::added},
      {"https://user.github.io/", "brave", Kind::added},
      {"https://example.co.uk/", "brave", Kind::added},
      {"http://News.Example:8080/", "brave", Kind::added, "", "\"News.Example\""},
      // The entry takes the link already: by a domain (held in the host), a pattern, a rule.
      {"https://mail.example/x", "firefox", Kind::alreadyThere, "browsers[0].domains",
       "firefox already takes links to mail.example, by its domain \"mail.example\"."},
      {"https://webmail.example/", "firefox", Kind::alreadyThere, "browsers[0].domains"},
      {"https://docs.example/private/1", "firefox", Kind::alreadyThere, "browsers[0].urls",
       "by its link pattern \"docs.example/private/*\""},
      {"https://meet.example/", "chromium/Work", Kind::alreadyThere, "rules[1]",
       "rules[1] already sends links to meet.example to chromium/Work."},
      // An earlier rule takes the link elsewhere.
      {"https://mail.example/", "brave", Kind::claimed, "browsers[0].domains",
       "Links to mail.example go to firefox by its domain \"mail.example\" (browsers[0]), which "
       "is tried before brave: nothing was changed."},
      {"https://docs.example/private/2", "brave", Kind::claimed, "browsers[0].urls"},
      {"https://work.example/", "chromium/Home", Kind::claimed, "browsers[1].domains",
       "go to chromium/Work"},
      {"https://meet.example/", "firefox", Kind::claimed, "rules[1]",
       "rules[1] sends links to meet.example to chromium/Work before any domain is tried"},
      {"https://ask.example/q", "firefox", Kind::claimed, "rules[2]",
       "rules[2] sends links to ask.example to the picker"},
      // Hosts that would take far more than the site.
      {"http://192.168.1.10/", "brave", Kind::refusedHost, "",
       "\"192.168.1.10\" is not remembered: it is an IP address"},
      {"http://[::1]:8080/", "brave", Kind::refusedHost, "", "IP address"},
      {"http://10.1/", "brave", Kind::refusedHost, "", "IP address"},
      {"http://127.0x1/", "brave", Kind::refusedHost, "", "IP address"},
      {"http://localhost:3000/", "brave", Kind::refusedHost, "", "names this computer"},
      {"http://app.LOCALHOST./", "brave", Kind::refusedHost, "", "names this computer"},
      {"http://intranet/", "brave", Kind::refusedHost, "", "a single name without a dot"},
      {"https://co.uk/", "brave", Kind::refusedHost, "",
       "\"co.uk\" is not remembered: it is a "
       "public suffix"},
      {"https://anything.ck/", "brave", Kind::refusedHost, "", "public suffix"},
      {"https://github.io/", "brave", Kind::refusedHost, "", "public suffix"},
      {"https://xn--55qx5d.cn/", "brave", Kind::refusedHost, "", "public suffix"},
      {"mailto:someone@news.example", "brave", Kind::refusedHost, "",
       "Nothing to remember: the link mailto:someone@news.example has no host."},
      {"file:///home/user/page.html", "brave", Kind::refusedHost, "", "has no host"},
      // No such entry.
      {"https://news.example/", "opera", Kind::noSuchEntry, "",
       "No entry is named \"opera\"; the entries are firefox, chromium/Work, chromium/Home, "
       "brave."},
      {"https://news.example/", "chromium", Kind::noSuchEntry, "",
       "\"chromium\" has entries for its profiles only (chromium/Work, chromium/Home)"},
      {"https://news.example/", "Firefox", Kind::noSuchEntry},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.link) + " for " + test.entry);
    const RememberOutcome outcome = decideRemember(config, test.link, test.entry, suffixes);
    EXPECT_EQ(outcome.kind, test.kind) << outcome.message;
    // Compared exactly, unlike the message, as it names the place in the configuration that takes
    // the link.
    EXPECT_EQ(outcome.by, test.by);
    EXPECT_NE(outcome.message.find(test.says), std::string::npos) << outcome.message;
    EXPECT_FALSE(outcome.message.empty());
    // The message has to stay a single line, whatever the link or entry contains.
    EXPECT_EQ(outcome.message.find('\n'), std::string::npos) << outcome.message;
    // An edit goes with `added` and with no other kind, so a caller can rely on its presence.
    EXPECT_EQ(outcome.edit.has_value(), test.kind == Kind::added);
    if (outcome.edit) {
      // The edit must point at the entry the outcome names, for example "browsers[3].domains" for
      // brave.
      EXPECT_EQ(outcome.edit->key.label(),
                "browsers[" + std::to_string(*outcome.entry) + "].domains");
      EXPECT_EQ(outcome.edit->value, outcome.host);
      // What is added takes the link, by the entry, the next time.
      const auto added = applyEdit(config, ConfigEdit(*outcome.edit));
      ASSERT_TRUE(std::holds_alternative<Config>(added));
      const RememberOutcome again =
          decideRemember(std::get<Config>(added), test.link, test.entry, suffixes);
      EXPECT_EQ(again.kind, Kind::alreadyThere) << again.message;
    }
  }
}

// The link is converted before a decision, in a fixed order: out of a redirect wrapper, then
// through the rewrites. Remembering the host as received could store one that the rules do not
// see.
TEST(RememberTest, TheRulesSeeTheLinkAsARouteTakesIt) {
  // The raw string has a delimiter of its own because the expressions contain a bracket followed
  // by a quote, which would end a plain one. Inside it, TOML turns the double backslash into one,
  // so the dot is matched literally.
  const Config config = TOMLParser::parseText(R"toml(
unwrapRedirects = true
browsers = []

[[rewrites]]
match = "re:^https://mirror\\.example/(.*)"
replace = "https://site.example/$1"

# Left out: the expression has no second group.
[[rewrites]]
match = "re:^https://other\\.example/(.*)"
replace = "https://never.example/$2"
)toml");
  struct Case {
    const char* link;
    const char* forRules;
  };
  const std::vector<Case> cases = {
      {"https://other.example/a", "https://other.example/a"},
      {"https://third.example/a", "https://third.example/a"},
      // As a browser reads it: an international host in its ASCII form.
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://mirror.example/page", "https://site.example/page"},
      // Out of a wrapper first, then rewritten.
      {"https://www.google.com/url?q=https%3A%2F%2Fmirror.example%2Fx", "https://site.example/x"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.link);
    EXPECT_EQ(linkForRules(config, test.link), test.forRules);
  }
  // A copy with the option unset rather than set to false: absent also means that wrappers are
  // kept.
  Config plain = config;
  plain.unwrapRedirects.reset();
  EXPECT_EQ(linkForRules(plain, "https://www.google.com/url?q=https%3A%2F%2Fa.example%2F"),
            "https://www.google.com/url?q=https%3A%2F%2Fa.example%2F");
}

// Works in a directory of its own below the test home, which is removed with whatever the writer
// left beside the file.
class RememberInFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(file.parent_path()); }
  void TearDown() override { fs::remove_all(file.parent_path()); }

  // Replaces the file's whole text; binary mode keeps the line ends as given, for the exact
  // comparisons.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  const fs::path file = testing::testHome() / "remember" / ".corvane.toml";
};

// The edit may change one array and nothing else: comments, blank lines and the other entry must
// come back unchanged.
TEST_F(RememberInFileTest, AppendsTheHostInTheFileAndKeepsItsText) {
  const std::string before =
      "unwrapRedirects = true\n# My browsers\n[[browsers]]\nname = \"firefox\" # "
      "work\n\n[[browsers]]\nname = \"brave\"\n"
      "domains = [\n  \"a.example\", # the first\n]\n";
  write(before);
  ConfigWriter writer(file);
  // The empty list is enough here, as the hosts used have more than one label.
  const PublicSuffixList suffixes;

  // `LinkForm::routed` says the link has been through the conversion already. Treated as received,
  // it would be unwrapped and give news.example as its host.
  auto result = remember(writer, "https://www.google.com/url?q=https%3A%2F%2Fnews.example%2F",
                         LinkForm::routed, "brave", suffixes);
  ASSERT_TRUE(std::holds_alternative<RememberOutcome>(result))
      << std::get<ConfigEditError>(result).message();
  // A routed link is as the rules saw it: not taken out of its wrapper a second time.
  EXPECT_EQ(std::get<RememberOutcome>(result).host, "www.google.com");

  // Written afresh, so that the next call starts from the known text whatever the call above
  // stored.
  write(before);
  result = remember(writer, "HTTPS://News.example/a", LinkForm::received, "brave", suffixes);
  ASSERT_TRUE(std::holds_alternative<RememberOutcome>(result));
  EXPECT_EQ(std::get<RememberOutcome>(result).kind, Kind::added);
  // The new element stands on its own line with the indent and the closing comma of the one
  // before, and the host keeps its capital N as the link had it.
  const std::string after =
      "unwrapRedirects = true\n# My browsers\n[[browsers]]\nname = \"firefox\" # "
      "work\n\n[[browsers]]\nname = \"brave\"\n"
      "domains = [\n  \"a.example\", # the first\n  \"News.example\",\n]\n";
  EXPECT_EQ(testing::readFile(file), after);

  // Once more: already there, and the file as it was.
  result = remember(writer, "https://News.example/b", LinkForm::received, "brave", suffixes);
  ASSERT_TRUE(std::holds_alternative<RememberOutcome>(result));
  EXPECT_EQ(std::get<RememberOutcome>(result).kind, Kind::alreadyThere);
  EXPECT_EQ(testing::readFile(file), after);
}

// A file that cannot be parsed gives an error instead of an outcome, and must not be rewritten, as
// its text would be lost.
TEST_F(RememberInFileTest, ABrokenFileIsLeftAsItIs) {
  const std::string broken = "[[browsers]]\nname = \"brave\"\ndomains = [\"a.example\"\n";
  write(broken);
  ConfigWriter writer(file);
  const auto result =
      remember(writer, "https://news.example/", LinkForm::received, "brave", PublicSuffixList());
  ASSERT_TRUE(std::holds_alternative<ConfigEditError>(result));
  const auto& error = std::get<ConfigEditError>(result);
  EXPECT_EQ(error.reason, ConfigEditError::Reason::doesNotParse);
  EXPECT_TRUE(error.message().starts_with(file.string() + ":3:")) << error.message();
  EXPECT_EQ(testing::readFile(file), broken);
}

}  // namespace
}  // namespace corvane
