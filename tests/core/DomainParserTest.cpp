#include "url/DomainParser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

namespace corvane {
namespace {

struct HostCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

TEST(DomainParserTest, ExtractsTheHostAsWritten) {
  const HostCase cases[] = {
      {"plain", "https://example.com/path", "example.com"},
      {"not lower-cased", "https://www.Example.COM/", "www.Example.COM"},
      {"userinfo, port, path, query, fragment", "https://user:secret@example.com:8443/p/a?q=1#frag",
       "example.com"},
      {"IPv4", "http://192.168.1.10/x", "192.168.1.10"},
      // Decision: an IP literal is reported without its brackets (they are URL syntax), so
      // the rule "::1" matches it and "[::1]" does not.
      {"IPv6 literal without brackets", "http://[::1]:8080/", "::1"},
      {"IPv6 literal, longer", "https://[2001:db8::7]/index.html", "2001:db8::7"},
      {"percent-escapes kept", "http://ex%41mple.com/", "ex%41mple.com"},
      {"trailing dot kept", "https://example.com./", "example.com."},
      {"punycode as written", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"network-path reference", "//example.com/path", "example.com"},
      {"file with a host", "file://server/share", "server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(DomainParser::extractHost(c.text), c.expected);
  }
}

TEST(DomainParserTest, ReportsNoHost) {
  const HostCase cases[] = {
      {"mailto has no authority", "mailto:someone@example.com", std::nullopt},
      // Decision: an authority whose host is empty names no host, the same as none at all.
      {"file with an empty host", "file:///etc/hosts", std::nullopt},
      {"empty host with userinfo and port", "http://user@:80/", std::nullopt},
      {"a bare name is a path", "example.com", std::nullopt},
      {"unparsable: space", "https://exa mple.com/", std::nullopt},
      {"unparsable: unclosed IPv6 literal", "http://[::1/", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(DomainParser::extractHost(c.text), c.expected);
  }
}

// Boost.URL 1.81 miscounts the path of a scheme followed by one character that cannot begin a
// path, and asserts on it in a build without NDEBUG (found by fuzzing, fuzz/corpus/domain/):
// such a link has no host. A host right before such a character is still found.
TEST(DomainParserTest, SchemeAndOneCharacterThatBeginsNoPath) {
  const HostCase cases[] = {
      {"empty query", "mailto:?", std::nullopt},
      {"empty fragment", "a:#", std::nullopt},
      {"byte that is not URI text", "htfile:\xA1", std::nullopt},
      {"network-path reference with an empty port", "//h:?", "h"},
      {"authority and an empty query", "http://h?", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(DomainParser::extractHost(c.text), c.expected);
  }
}

struct MatchCase {
  std::string link;
  std::string rule;
  bool expected;
};

template <std::size_t N>
void expectMatches(const MatchCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE("link " + c.link + ", rule \"" + c.rule + "\"");
    EXPECT_EQ(matchesDomain(c.link, c.rule), c.expected);
  }
}

TEST(DomainParserTest, MatchesBySubstringOfTheHost) {
  const MatchCase cases[] = {
      {"https://example.com/", "example.com", true},
      {"https://www.example.com/", "example.com", true},
      {"https://mail.example.com/inbox", "example.com", true},
      {"https://notexample.com/", "example.com", true},
      {"https://example.com.other.net/", "example.com", true},
      {"https://example.org/", "example.com", false},
      {"https://example.com/", "ample", true},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, CaseIsSignificant) {
  const MatchCase cases[] = {
      {"https://example.com/", "Example.com", false},
      {"https://EXAMPLE.com/", "example.com", false},
      {"https://Example.com/", "Example.com", true},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, RulesWithSchemePathOrPortNeverMatch) {
  const MatchCase cases[] = {
      {"https://example.com/docs", "https://example.com", false},
      {"https://example.com/docs", "example.com/docs", false},
      {"https://example.com:8080/", "example.com:8080", false},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, OnlyTheHostIsSearched) {
  const std::string link = "https://user:secret@example.com:8443/path/to?q=1#frag";
  const MatchCase cases[] = {
      {link, "example.com", true}, {link, "8443", false},  {link, "user", false},
      {link, "secret", false},     {link, "path", false},  {link, "q=1", false},
      {link, "frag", false},       {link, "https", false},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, AddressesAreText) {
  const MatchCase cases[] = {
      {"http://192.168.1.10/admin", "192.168", true},
      {"http://192.168.1.10/admin", "168.1.1", true},
      {"http://[::1]:8080/", "::1", true},
      {"http://[::1]:8080/", "[::1]", false},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, NoOtherNormalisation) {
  const MatchCase cases[] = {
      {"https://example.com/", "www.example.com", false},
      {"https://example.com/", "example.com.", false},
      {"https://example.com./", "example.com", true},
      {"http://ex%41mple.com/", "example", false},
      {"http://ex%41mple.com/", "ex%41mple", true},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, InternationalHostsMatchRulesWrittenEitherWay) {
  const MatchCase cases[] = {
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example", true},
      {"https://xn--bcher-kva.example/", "bücher.example", true},
      {"https://www.xn--bcher-kva.example/", "bücher", true},
      {"https://shop.xn--bcher-kva.example/", "ücher.example", true},
      {"https://XN--BCHER-KVA.example/", "bücher.example", false},  // case counts
      {"https://xn--bcher-kva.example/", "bucher", false},
      {"https://xn--fa-hia.de/", "faß.de", true},
      {"https://xn--fa-hia.de/", "fass.de", false},
      // Not punycode: the host has no other form, and matches only as written.
      {"https://xn--zz.example/", "zz.example", true},
      {"https://xn--zz.example/", "ü", false},
      {"https://example.com/", "exämple.com", false},
      // Only a label's start makes a name an A-label.
      {"https://axn--bcher-kva.example/", "bücher", false},
      // Back to the first host after another one: nothing of the other one is kept.
      {"https://xn--bcher-kva.example/", "bücher", true},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, NoHostMatchesNothing) {
  const MatchCase cases[] = {
      {"mailto:someone@example.com", "example.com", false},
      {"file:///home/example.com", "example.com", false},
      {"https://exa mple.com/", "exa", false},
      {"example.com", "example.com", false},
  };
  expectMatches(cases);
}

TEST(DomainParserTest, EmptyRuleMatchesNothing) {
  const MatchCase cases[] = {
      {"https://example.com/", "", false},
      {"mailto:someone@example.com", "", false},
  };
  expectMatches(cases);
}

}  // namespace
}  // namespace corvane
