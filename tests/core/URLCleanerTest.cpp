#include "url/URLCleaner.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace corvane {
namespace {

struct CleaningCase {
  const char* name;
  std::string link;
  std::string expected;
};

void expectCleaned(const CleaningCase& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.link);
  EXPECT_EQ(URLCleaner::removeTrackingAttributes(c.link), c.expected);
}

TEST(URLCleanerTest, PrefixesAreTheBuiltInList) {
  const std::array<std::string_view, 5> expected{"utmn_", "utm_", "gclid", "fbclid",
                                                 "attribution_id"};
  EXPECT_EQ(URLCleaner::trackingAttributePrefixes, expected);
}

TEST(URLCleanerTest, DropsTrackingItems) {
  const CleaningCase cases[] = {
      {"utm items around a kept one", "https://example.com/page?utm_source=a&id=7&utm_medium=b",
       "https://example.com/page?id=7"},
      {"utmn_ prefix", "https://example.com/?utmn_x=1&a=b", "https://example.com/?a=b"},
      {"utm_ alone is a name", "https://example.com/?utm_=1&a=b", "https://example.com/?a=b"},
      {"gclid", "https://example.com/?gclid=abc&a=b", "https://example.com/?a=b"},
      {"gclid is a prefix", "https://example.com/?gclid_extra=1&a=b", "https://example.com/?a=b"},
      {"gclidx", "https://example.com/?a=b&gclidx=1", "https://example.com/?a=b"},
      {"fbclid", "https://example.com/?a=b&fbclid=IwAR3x", "https://example.com/?a=b"},
      {"attribution_id", "https://example.com/?attribution_id=9&a=b", "https://example.com/?a=b"},
      {"attribution_idx", "https://example.com/?attribution_idx=9&a=b", "https://example.com/?a=b"},
      {"bare tracking name", "https://example.com/?utm_source&a=b", "https://example.com/?a=b"},
      {"tracking name with empty value",
       "https://example.com/?a=b&fbclid=", "https://example.com/?a=b"},
      {"value holding '&' encoded", "https://example.com/?utm_source=a%26b&c=d",
       "https://example.com/?c=d"},
      {"'+' after the prefix", "https://example.com/?utm_+x=1&a=b", "https://example.com/?a=b"},
      {"relative reference", "/path?utm_source=x&a=1", "/path?a=1"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, KeepsItemsThatAreNotTracking) {
  const CleaningCase cases[] = {
      {"anchored at the start", "https://example.com/?my_gclid=1",
       "https://example.com/?my_gclid=1"},
      {"case-sensitive", "https://example.com/?UTM_SOURCE=1", "https://example.com/?UTM_SOURCE=1"},
      {"mixed case", "https://example.com/?Utm_source=1&FBCLID=2",
       "https://example.com/?Utm_source=1&FBCLID=2"},
      {"utm without underscore", "https://example.com/?utm=1&utmn=2&utm-source=3",
       "https://example.com/?utm=1&utmn=2&utm-source=3"},
      {"tracking text in a value", "https://example.com/?ref=utm_source&q=gclid",
       "https://example.com/?ref=utm_source&q=gclid"},
      {"'+' is not a space and not '_'", "https://example.com/?utm+source=1",
       "https://example.com/?utm+source=1"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, DroppingEverythingLeavesAnEmptyQuery) {
  const CleaningCase cases[] = {
      {"fbclid alone", "https://example.com/page?fbclid=X", "https://example.com/page?"},
      {"fbclid alone before a fragment", "https://example.com/page?fbclid=X#frag",
       "https://example.com/page?#frag"},
      {"several", "https://example.com/?utm_source=a&utm_medium=b&gclid=c",
       "https://example.com/?"},
      {"no path", "https://example.com?utm_source=a", "https://example.com?"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, LeavesLinksWithoutQueryUnchanged) {
  const CleaningCase cases[] = {
      {"no query", "https://example.com/page", "https://example.com/page"},
      {"no query, fragment with ?", "https://example.com/page#a?utm_source=x",
       "https://example.com/page#a?utm_source=x"},
      {"empty query", "https://example.com/?", "https://example.com/?"},
      {"empty query and fragment", "https://example.com/?#f", "https://example.com/?#f"},
      {"empty query and empty fragment", "https://example.com/?#", "https://example.com/?#"},
      {"empty query, fragment, no authority", "mailto:x@example.com?#f", "mailto:x@example.com?#f"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, KeepsOrderValuesAndDuplicates) {
  const CleaningCase cases[] = {
      {"duplicates in order", "https://example.com/?a=1&utm_x=2&a=3&b&a=1",
       "https://example.com/?a=1&a=3&b&a=1"},
      {"order", "https://example.com/?z=1&utm_source=x&y=2&x=3",
       "https://example.com/?z=1&y=2&x=3"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, KeepsFragment) {
  expectCleaned({"fragment after the query",
                 "https://example.com/?id=1&utm_source=x#section-2?q=utm_source&b",
                 "https://example.com/?id=1#section-2?q=utm_source&b"});
}

TEST(URLCleanerTest, WritesItemsBackAsTheyWere) {
  const CleaningCase cases[] = {
      {"bare name stays bare", "https://example.com/?flag&utm_source=x",
       "https://example.com/?flag"},
      {"name= stays name=", "https://example.com/?name=&utm_medium=x",
       "https://example.com/?name="},
      {"empty name kept", "https://example.com/?=v&utm_source=x", "https://example.com/?=v"},
      {"empty item kept", "https://example.com/?a=1&&utm_source=x&b=2",
       "https://example.com/?a=1&&b=2"},
      {"'=' inside a value", "https://example.com/?a=b=c&gclid=1", "https://example.com/?a=b=c"},
      {"encoded '=' in a name", "https://example.com/?a%3Db=1&gclid=1",
       "https://example.com/?a%3Db=1"},
      {"escapes, '+' and sub-delims character for character",
       "https://example.com/s?q=a%2Fb+c&x=%E2%9C%93&y=a:b@c/d?e&z=!$'()*,;&utm_source=z",
       "https://example.com/s?q=a%2Fb+c&x=%E2%9C%93&y=a:b@c/d?e&z=!$'()*,;"},
      {"lower-case escapes stay lower-case", "https://example.com/?q=%c3%a9&fbclid=1",
       "https://example.com/?q=%c3%a9"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, DecodesNamesBeforeTheTest) {
  const CleaningCase cases[] = {
      {"utm%5Fsource", "https://example.com/?utm%5Fsource=x&id=1", "https://example.com/?id=1"},
      {"lower-case escape", "https://example.com/?utm%5fsource=x&id=1",
       "https://example.com/?id=1"},
      {"escaped first letter", "https://example.com/?%67clid=x&id=1", "https://example.com/?id=1"},
      {"escaped upper case is still upper case", "https://example.com/?%55TM_source=x",
       "https://example.com/?%55TM_source=x"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, LeavesEverythingButTheQueryUntouched) {
  expectCleaned({"userinfo, host case, port, path with dot segments and escapes",
                 "https://user:pa%20ss@Example.COM:8443/a/%7Euser/./b/../c?utm_source=x&k=v#F%20g",
                 "https://user:pa%20ss@Example.COM:8443/a/%7Euser/./b/../c?k=v#F%20g"});
  expectCleaned({"IPv6 host", "http://[::1]:8080/x?gclid=1&a=2", "http://[::1]:8080/x?a=2"});
}

TEST(URLCleanerTest, ReturnsUnparsableLinksUnchanged) {
  const CleaningCase cases[] = {
      {"malformed escape", "https://example.com/?utm_source=%zz&id=1",
       "https://example.com/?utm_source=%zz&id=1"},
      {"truncated escape", "https://example.com/?id=1&utm_source=%2",
       "https://example.com/?id=1&utm_source=%2"},
      {"space", "https://example.com/?utm_source=a b&id=1",
       "https://example.com/?utm_source=a b&id=1"},
      {"non-ASCII", "https://example.com/?q=\xC3\xA9&utm_source=x",
       "https://example.com/?q=\xC3\xA9&utm_source=x"},
      {"unclosed IPv6 literal", "http://[::1/?utm_source=1", "http://[::1/?utm_source=1"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

// Boost.URL 1.81 miscounts the path of a scheme followed by one character that cannot begin a
// path, and asserts on it in a build without NDEBUG (found by fuzzing, fuzz/corpus/url_clean/):
// such a link has no query item to drop and comes back as it was. Its neighbours still parse.
TEST(URLCleanerTest, SchemeAndOneCharacterThatBeginsNoPath) {
  const CleaningCase cases[] = {
      {"empty query", "mailto:?", "mailto:?"},
      {"empty fragment", "a:#", "a:#"},
      {"byte that is not URI text", "emem:\xBA", "emem:\xBA"},
      {"space", "x+y.z-1: ", "x+y.z-1: "},
      {"path of one character", "news:a", "news:a"},
      {"longer query", "news:?utm_source=x&a=1", "news:?a=1"},
      {"not a scheme: a relative path", "/a:?", "/a:?"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

TEST(URLCleanerTest, CleansOtherSchemesToo) {
  const CleaningCase cases[] = {
      {"mailto", "mailto:someone@example.com?subject=Hi&utm_source=newsletter",
       "mailto:someone@example.com?subject=Hi"},
      {"ftp", "ftp://files.example.com/a.txt?gclid=1", "ftp://files.example.com/a.txt?"},
      {"custom scheme without authority", "myapp:open?utm_campaign=x&doc=1", "myapp:open?doc=1"},
  };
  for (const auto& c : cases) expectCleaned(c);
}

}  // namespace
}  // namespace corvane
