/*
 * Tests whether a host is itself a public suffix, a name under which sites are registered, or a
 * name below one. A list is parsed from text in the code, left empty, or loaded from the path the
 * system keeps it at, and then asked about hosts.
 */
#include "url/PublicSuffixList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The forms of rule the list has, as it writes them.
const char* const kList =
    "// ===BEGIN ICANN DOMAINS===\n"
    "com\n"
    "uk\n"
    "co.uk\n"
    "// A wildcard, and an exception to it\n"
    "*.ck\n"
    "!www.ck\n"
    "cn\n"
    "公司.cn\n"
    "// ===BEGIN PRIVATE DOMAINS===\n"
    "github.io\r\n"
    "blogspot.com  trailing words are no part of the rule\n";

// Rules end at the first space, and a carriage return is no part of them. Hosts match in any case,
// with a final dot, and in Unicode or xn-- form.
TEST(PublicSuffixListTest, TellsASuffixFromANameUnderIt) {
  const PublicSuffixList list(kList);
  struct Case {
    const char* host;
    bool suffix;
  };
  const std::vector<Case> cases = {
      {"com", true},
      {"example", true},  // a single label, by the list's implicit rule
      {"co.uk", true},
      {"CO.UK", true},
      {"co.uk.", true},
      {"example.co.uk", false},
      {"example.com", false},
      {"anything.ck", true},
      {"www.ck", false},
      {"a.b.ck", false},
      {"github.io", true},
      {"user.github.io", false},
      {"blogspot.com", true},
      {"公司.cn", true},
      {"xn--55qx5d.cn", true},
      {"XN--55QX5D.cn", true},
      {"example.xn--55qx5d.cn", false},
      {"xn--bcher-kva.example", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.host);
    EXPECT_EQ(list.isPublicSuffix(test.host), test.suffix);
  }
}

// An empty list still answers by label count; a file that cannot be read gives no list at all.
TEST(PublicSuffixListTest, WithoutAListOnlyASingleLabelIsOne) {
  const PublicSuffixList none;
  EXPECT_TRUE(none.isPublicSuffix("com"));
  EXPECT_FALSE(none.isPublicSuffix("co.uk"));
  EXPECT_FALSE(PublicSuffixList::load("/nonexistent/public_suffix_list.dat").has_value());
}

TEST(PublicSuffixListTest, TheSystemsListHoldsTheSuffixesItIsUsedFor) {
  // Installed by scripts/install-deps.sh (Debian's publicsuffix).
  const auto system = PublicSuffixList::load(PublicSuffixList::systemPath());
  ASSERT_TRUE(system.has_value()) << PublicSuffixList::systemPath();
  EXPECT_TRUE(system->isPublicSuffix("co.uk"));
  EXPECT_TRUE(system->isPublicSuffix("github.io"));
  EXPECT_FALSE(system->isPublicSuffix("example.co.uk"));
  EXPECT_FALSE(system->isPublicSuffix("wikipedia.org"));
}

}  // namespace
}  // namespace corvane
