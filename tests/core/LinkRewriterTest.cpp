/*
 * Checks the string-level steps that change a link before routing: opening redirect wrappers,
 * dropping listed tracking parameters, applying a match and replace pair, and explaining why such
 * a pair cannot work. Each test walks a local table, calls one free function per row and compares
 * the answer with the expected one. Rows share no state, so they can be added or reordered freely,
 * and SCOPED_TRACE names the row behind a failure. Where a function can decline, the table says so
 * with std::nullopt, or with a null pointer for an expected message.
 */
#include "url/LinkRewriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/LinkPattern.h"

namespace corvane {
namespace {

TEST(LinkRewriterTest, RedirectWrappersGiveTheLinkTheyHoldWhenItIsAWebLink) {
  struct Case {
    const char* wrapped;
    // std::nullopt means there is no link to take out, either because the address is not a known
    // wrapper or because what it holds is refused. An unchanged link is not an acceptable answer
    // in those rows.
    std::optional<std::string> unwrapped;
  };
  const Case cases[] = {
      // Outlook's Safe Links, with the data it appends.
      {"https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1"
       "&data=05%7C01&sdata=x&reserved=0",
       "https://example.com/a?b=1"},
      {"https://nam12.safelinks.protection.outlook.com/ap/w-59584e83/?url=https%3A%2F%2Fexample.com"
       "%2F&data=1",
       "https://example.com/"},
      // Google: q, or url when there is no q; country domains.
      {"https://www.google.com/url?q=https://example.com/page&sa=D&ust=1", "https://example.com/page"},
      {"https://www.google.com/url?sa=t&url=https%3A%2F%2Fexample.org%2F&usg=x", "https://example.org/"},
      {"https://www.google.co.uk/url?q=https%3A%2F%2Fexample.com%2F", "https://example.com/"},
      {"https://www.google.de/url?q=http://example.com/", "http://example.com/"},
      {"https://www.google.com/search?q=https://example.com/", std::nullopt},
      // Facebook, Messenger, Instagram, Slack, YouTube, LinkedIn.
      {"https://l.facebook.com/l.php?u=https%3A%2F%2Fexample.com%2F%3Fx%3D1&h=AT0", "https://example.com/?x=1"},
      {"https://lm.facebook.com/l.php?u=https%3A%2F%2Fexample.com%2F", "https://example.com/"},
      {"https://l.instagram.com/?u=https%3A%2F%2Fexample.com%2F&e=AT1", "https://example.com/"},
      {"https://slack-redir.net/link?url=https%3A%2F%2Fexample.com%2Fdoc", "https://example.com/doc"},
      {"https://www.youtube.com/redirect?event=video_description&q=https%3A%2F%2Fexample.com%2F",
       "https://example.com/"},
      {"https://www.linkedin.com/safety/go?url=https%3A%2F%2Fexample.com%2F&trk=x", "https://example.com/"},
      // Wrappers around wrappers: the innermost link.
      {"https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwww.google.com%2Furl%3Fq%3D"
       "https%253A%252F%252Fexample.com%252Finner",
       "https://example.com/inner"},
      // What is not an http or https link stays wrapped: the wrapper opens, as without the setting.
      {"https://www.google.com/url?q=javascript:alert(1)", std::nullopt},
      {"https://l.facebook.com/l.php?u=file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt},
      {"https://www.google.com/url?q=%2Frelative%2Fpath", std::nullopt},
      {"https://www.google.com/url?q=https%3A%2F%2F", std::nullopt},
      {"https://www.google.com/url?q=https://exa mple.com/", std::nullopt},
      // A wrapper without its parameter, another host on the same name, another path.
      {"https://www.google.com/url?sa=D", std::nullopt},
      {"https://www.google.com/url", std::nullopt},
      {"https://safelinks.protection.outlook.com.evil.test/?url=https%3A%2F%2Fexample.com%2F", std::nullopt},
      {"https://l.facebook.com/other.php?u=https%3A%2F%2Fexample.com%2F", std::nullopt},
      {"https://example.com/url?q=https://example.org/", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrapped);
    EXPECT_EQ(rewriting::unwrapRedirect(c.wrapped), c.unwrapped);
  }
}

TEST(LinkRewriterTest, ListedTrackingParametersGoOnTheirSitesOnly) {
  struct Case {
    const char* link;
    // Unlike unwrapping, this step has no "does not apply" answer: a link with nothing to remove
    // is expected back as the same text.
    const char* cleaned;
  };
  // Removal has to mend the separators and leave the fragment alone. From
  // ?a=1&mc_eid=x&_hsenc=y&b=2#top two neighbours go, and a=1 and b=2 end up joined by a single
  // "&" with #top still behind them. In ms%63lkid the %63 is an encoded "c", so the decoded name
  // is msclkid and the parameter goes, although its spelling in the link differs.
  const Case cases[] = {
      {"https://example.com/?msclkid=1&id=2", "https://example.com/?id=2"},
      {"https://example.com/?a=1&mc_eid=x&_hsenc=y&b=2#top", "https://example.com/?a=1&b=2#top"},
      // Compared by the decoded name, with case.
      {"https://example.com/?ms%63lkid=1&id=2", "https://example.com/?id=2"},
      {"https://example.com/?MSCLKID=1", "https://example.com/?MSCLKID=1"},
      {"https://example.com/?msclkid_not=1", "https://example.com/?msclkid_not=1"},
      // The five prefixes are not this list's: they stay for stripTrackingAttributes to take.
      {"https://example.com/?utm_source=a", "https://example.com/?utm_source=a"},
      // Limited to their sites and subdomains.
      {"https://www.youtube.com/watch?v=abc&si=share1", "https://www.youtube.com/watch?v=abc"},
      // An emptied query keeps its "?", as stripTrackingAttributes leaves it.
      {"https://youtu.be/abc?si=share1", "https://youtu.be/abc?"},
      {"https://music.youtube.com/watch?v=abc&si=s", "https://music.youtube.com/watch?v=abc"},
      {"https://open.spotify.com/track/1?si=abc", "https://open.spotify.com/track/1?"},
      {"https://example.com/search?si=1", "https://example.com/search?si=1"},
      {"https://notyoutube.com/?si=1", "https://notyoutube.com/?si=1"},
      {"https://www.instagram.com/p/x/?igshid=abc", "https://www.instagram.com/p/x/?"},
      {"https://x.com/a/status/1?ref_src=twsrc", "https://x.com/a/status/1?"},
      {"https://example.com/?ref_src=x", "https://example.com/?ref_src=x"},
      // Nothing to take, or no query.
      {"https://example.com/path", "https://example.com/path"},
      {"https://example.com/?", "https://example.com/?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(rewriting::removeListedTrackingParameters(c.link), c.cleaned);
  }
}

TEST(LinkRewriterTest, ARewriteMakesTheWholeLinkOrFillsInTheExpressionsGroups) {
  struct Case {
    const char* match;
    const char* replace;
    const char* link;
    // std::nullopt means the pattern did not match, which differs from a match whose result
    // happens to be short or odd.
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"old.example.com", "https://new.example.com/", "https://old.example.com/any/path?q=1",
       "https://new.example.com/"},
      {"old.example.com", "https://new.example.com/", "https://other.example.com/", std::nullopt},
      {"re:^https://old\\.example\\.com(/.*)$", "https://new.example.com$1",
       "https://old.example.com/a/b?c=d", "https://new.example.com/a/b?c=d"},
      {"re:^https://(www\\.)?reddit\\.com/(.*)", "https://old.reddit.com/$2",
       "https://www.reddit.com/r/cpp", "https://old.reddit.com/r/cpp"},
      // $0 is the whole match; a group that took no part is empty; $$ is a dollar sign.
      {"re:example\\.com", "https://mirror.test/?of=$0", "https://example.com/",
       "https://mirror.test/?of=example.com"},
      {"re:^https://(a)?b\\.test/(.*)", "https://c.test/$1-$2", "https://b.test/x",
       "https://c.test/-x"},
      {"re:^https://p\\.test/(\\d+)", "https://q.test/?price=$$$1", "https://p.test/12",
       "https://q.test/?price=$12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.match) + " -> " + c.replace + " on " + c.link);
    // The arguments go match, link, replace, while the table's columns go match, replace, link.
    // All of them are strings, so a swap would compile.
    EXPECT_EQ(linkpattern::substitute(c.match, c.link, c.replace), c.result);
  }
}

TEST(LinkRewriterTest, RewritesThatCannotWorkSayWhy) {
  struct Case {
    const char* match;
    const char* replace;
    const char* problemStart;  // none: the rewrite can work
  };
  const Case cases[] = {
      {"old.example.com", "https://new.example.com/", nullptr},
      {"re:^https://a\\.test/(.*)", "https://b.test/$1", nullptr},
      {"re:^https://a\\.test/(.*)", "$0", nullptr},
      {"re:^(https://)a\\.test/", "$1b.test/", nullptr},
      {"re:^https://a\\.test/(.*)", "https://b.test/?p=$$1", nullptr},
      {"https://old.example.com", "https://new.example.com/", "its `match` is no link pattern"},
      {"re:(unclosed", "https://b.test/", "its `match` is no link pattern"},
      {"old.example.com", "", "its `replace` is empty"},
      {"old.example.com", "new.example.com", "its result \"new.example.com\" is not a link"},
      {"old.example.com", "https:// spaced.test/", "its result \"https:// spaced.test/\" is not a link"},
      {"old.example.com", "https:///path", "its result \"https:///path\" is not a link"},
      {"re:^https://a\\.test/(.*)", "https://b.test/$2",
       "its `replace` takes $2, but the expression has 1 group"},
      {"re:^https://a\\.test/", "https://b.test/$1", "its `replace` takes $1, but the expression has no groups"},
      {"re:^https://a\\.test/(.*)", "https://b.test/$x", "a \"$\" in `replace` stands before"},
      {"re:^https://a\\.test/(.*)", "b.test/$1", "its result \"b.test/x\" is not a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.match) + " -> " + c.replace);
    const auto problem = rewriting::rewriteProblem(c.match, c.replace);
    if (c.problemStart == nullptr) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      // The next line dereferences the optional, so a missing problem has to end the test here
      // instead of only being noted.
      ASSERT_TRUE(problem.has_value());
      // rfind with position 0 can match only at the very start, which makes this a "starts with"
      // check. The tail of a message may change without breaking the row, and the full text is
      // printed on failure.
      EXPECT_EQ(problem->rfind(c.problemStart, 0), 0u) << *problem;
    }
  }
}

}  // namespace
}  // namespace corvane
