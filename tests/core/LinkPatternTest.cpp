#include "url/LinkPattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TestHome.h"

namespace corvane {
namespace {

using testing::SharedLogCapture;

TEST(LinkPatternTest, GlobsCompareTheHostWithoutCaseAndThePathWithIt) {
  struct Case {
    const char* pattern;
    const char* link;
    bool matches;
  };
  const Case cases[] = {
      // A pattern without a path: every path of that host.
      {"github.com", "https://github.com/", true},
      {"github.com", "https://github.com/acme/repo?tab=1#top", true},
      {"github.com", "https://GitHub.COM/acme", true},
      {"GITHUB.com", "https://github.com/acme", true},
      {"github.com", "https://gist.github.com/acme", false},
      {"github.com", "https://github.com.evil.test/", false},
      {"github.com", "https://github.com:8443/acme", true},
      // A path: compared whole, with case; `*` crosses '/'.
      {"github.com/acme/*", "https://github.com/acme/repo/issues/1", true},
      {"github.com/acme/*", "https://github.com/acme/", true},
      {"github.com/acme/*", "https://github.com/acme", false},
      {"github.com/acme/*", "https://github.com/Acme/repo", false},
      {"github.com/acme/*", "https://github.com/other/acme/repo", false},
      {"github.com/acme/*", "https://github.com/acme/repo?q=/x", true},
      {"github.com/acme", "https://github.com/acme", true},
      {"github.com/acme", "https://github.com/acme/repo", false},
      {"github.com/*/issues", "https://github.com/acme/issues", true},
      {"github.com/*/issues", "https://github.com/acme/repo/issues", true},
      {"example.com/", "https://example.com", true},
      {"example.com/", "https://example.com/?q=1", true},
      // "*." is one or more labels: subdomains at any depth, not the domain itself.
      {"*.corp.example.com", "https://wiki.corp.example.com/", true},
      {"*.corp.example.com", "https://a.b.corp.example.com/x", true},
      {"*.corp.example.com", "https://corp.example.com/", false},
      {"*.corp.example.com", "https://evilcorp.example.com/", false},
      // Elsewhere `*` stays within one label.
      {"*-dev.example.com", "https://api-dev.example.com/", true},
      {"*-dev.example.com", "https://a.api-dev.example.com/", false},
      {"example.*", "https://example.org/", true},
      {"example.*", "https://example.co.uk/", false},
      // A link without a host matches no glob.
      {"example.com", "mailto:someone@example.com", false},
      {"example.com", "file:///example.com/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.link);
    EXPECT_EQ(linkpattern::matches(c.pattern, c.link), c.matches);
  }
}

TEST(LinkPatternTest, RegularExpressionsSearchTheWholeLink) {
  struct Case {
    const char* pattern;
    const char* link;
    bool matches;
  };
  const Case cases[] = {
      {R"(re:^https://(www\.)?youtube\.com/watch)", "https://www.youtube.com/watch?v=1", true},
      {R"(re:^https://(www\.)?youtube\.com/watch)", "https://youtube.com/watch?v=1", true},
      {R"(re:^https://(www\.)?youtube\.com/watch)", "https://m.youtube.com/watch?v=1", false},
      {R"(re:utm_source=mail)", "https://example.org/?utm_source=mail", true},
      {R"(re:[0-9]{4}$)", "https://example.org/order/2024", true},
      {R"(re:(?i)EXAMPLE)", "https://example.org/", true},
      {R"(re:EXAMPLE)", "https://example.org/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.link);
    EXPECT_EQ(linkpattern::matches(c.pattern, c.link), c.matches);
  }
}

TEST(LinkPatternTest, ABadPatternIsNamedAndMatchesNothing) {
  struct Case {
    const char* pattern;
    const char* problem;  // the start of what the check says
  };
  const Case cases[] = {
      {"", "the pattern is empty"},
      {"https://github.com/acme/*", "a pattern names the host and path without the scheme"},
      {"/acme/*", "the pattern has no host before its path"},
      {"github.com acme", "a pattern has no spaces"},
      {"example.com?q=1", "the query and fragment of a link are not compared"},
      {"re:", "the regular expression is empty"},
      {"re:(unclosed", "the regular expression does not compile: missing closing parenthesis"},
      {"re:a{2,1}", "the regular expression does not compile: numbers out of order"},
  };
  // Captures from before the loop, since the warnings counted at the end arise inside it; the five
  // bad globs add none.
  SharedLogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto problem = linkpattern::problem(c.pattern);
    ASSERT_TRUE(problem.has_value());
    // rfind from position 0 can find the text only at the very start, so this is a starts-with
    // test and the message may go on after it.
    EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
    EXPECT_FALSE(linkpattern::matches(c.pattern, "https://github.com/acme/x"));
  }
  for (const char* good : {"github.com", "*.example.com/a/*", R"(re:^https://x\.test/)"}) {
    EXPECT_EQ(linkpattern::problem(good), std::nullopt) << good;
  }
  // A regular expression that does not compile is said once, however often it is reached.
  EXPECT_FALSE(linkpattern::matches("re:(unclosed", "https://x.test/"));
  EXPECT_EQ(log.messages("WARNING").size(), 3u);  // "re:", "re:(unclosed" and "re:a{2,1}"
}

TEST(LinkPatternTest, AHostileLinkAgainstABacktrackingExpressionEndsWithoutAMatch) {
  // Nested repetition over a long run of one letter: exponential without the match limit.
  const std::string link = "https://example.org/" + std::string(20000, 'a') + "!";
  SharedLogCapture log;
  EXPECT_FALSE(linkpattern::matches(R"(re:^https://example\.org/(a+)+$)", link));
  EXPECT_FALSE(linkpattern::matches(R"(re:(a|aa)*b)", link));
  EXPECT_FALSE(linkpattern::matches(R"(re:^https://example\.org/(a|aa)*$)", link));
}

TEST(LinkPatternTest, GlobsNeverTakeExponentialTime) {
  // The text holds no b, so the first glob must fail however its eight a's are placed; trying all
  // the placements among 20000 letters would not end in reasonable time. The second differs only
  // in its end and must still succeed.
  const std::string text(20000, 'a');
  EXPECT_FALSE(linkpattern::globMatches("*a*a*a*a*a*a*a*a*b", text, '\0', false));
  EXPECT_TRUE(linkpattern::globMatches("*a*a*a*a*a*a*a*a*", text, '\0', false));
}

// A link without the text an expression requires is passed over without compiling it, so the
// text read off must be in every link the expression matches: each row gives such links.
TEST(LinkPatternTest, TheTextAnExpressionRequiresIsInEveryLinkItMatches) {
  struct Case {
    const char* expression;
    const char* literal;
    std::vector<std::string> matching;
  };
  const Case cases[] = {
      {"^https://(www\\.)?youtube\\.com/watch",
       "youtube.com/watch",
       {"https://youtube.com/watch?v=1", "https://www.youtube.com/watch"}},
      {"^https://(www\\.)?site7\\.example/(watch|v)/[0-9a-f]{8}",
       "site7.example/",
       {"https://site7.example/v/0123abcd"}},
      // An atom with `?`, `*` or `{}` may be absent; with `+` it is there once.
      {"colou?r-scheme",
       "r-scheme",
       {"https://a.test/color-scheme", "https://a.test/colour-scheme"}},
      {"abcx*yz", "abc", {"https://a.test/abcyz"}},
      // A character of several bytes leaves whole.
      {"caf\u00e9?s", "caf", {"https://a.test/cafs", "https://a.test/caf\u00e9s"}},
      {"go{2,3}gle", "gle", {"https://google.test/", "https://gooogle.test/"}},
      {"ab+cd", "ab", {"https://a.test/abbbcd"}},
      {"[a-z]+\\.corp\\.test", ".corp.test", {"https://wiki.corp.test/"}},
      {"[]x]longer", "longer", {"https://a.test/]longer"}},
      {"\\d+/issues/\\d+", "/issues/", {"https://a.test/12/issues/3"}},
      {"(?:https?)://example\\.org", "://example.org", {"http://example.org/"}},
      // Nothing is read off where the text could be elsewhere or written otherwise.
      {"example\\.com|example\\.org", "", {"https://example.org/"}},
      {"(?i)EXAMPLE", "", {"https://example.com/"}},
      {"\\x41BC", "", {"https://a.test/ABC"}},
      {"\\Qa.b\\E", "", {"https://a.test/a.b"}},
      {"(a)\\1", "", {"https://a.test/aa"}},
      {".*", "", {"https://a.test/"}},
      // "{" that is no repetition is text, and an alternative after it is still one.
      {"^https://a\\.test/x{8|", "", {"https://b.test/"}},
      {"abc{x}|", "", {"https://b.test/"}},
      // A named class inside a class ends at the class's own "]".
      {"[[:digit:]]+/issues", "/issues", {"https://a.test/12/issues"}},
      {"[[:alpha:]]]x", "]x", {"https://a.test/a]x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string literal = linkpattern::requiredLiteral(c.expression);
    EXPECT_EQ(literal, c.literal);
    for (const auto& link : c.matching) {
      EXPECT_TRUE(linkpattern::matches(std::string("re:") + c.expression, link)) << link;
      EXPECT_NE(link.find(literal), std::string::npos) << link;
    }
  }
}

}  // namespace
}  // namespace corvane
