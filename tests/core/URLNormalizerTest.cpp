#include "url/URLNormalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppState.h"
#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/BrowsersModel.h"
#include "routing/LinkRouter.h"
#include "storage/Storage.h"
#include "url/DomainParser.h"
#include "url/LinkResolver.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::ScratchDirectory;
using testing::SharedLogCapture;

struct NormalizeCase {
  const char* name;
  std::string link;
  std::string expected;
};

void expectNormalized(const NormalizeCase& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.link);
  EXPECT_EQ(URLNormalizer::normalize(c.link), c.expected);
}

TEST(URLNormalizerTest, EncodesWhatABrowserEncodes) {
  const NormalizeCase cases[] = {
      {"non-ASCII path", "https://example.com/café/menü",
       "https://example.com/caf%C3%A9/men%C3%BC"},
      {"spaces in the query", "https://example.com/search?q=two words&x=1",
       "https://example.com/search?q=two%20words&x=1"},
      {"path: quotes, angle brackets, braces, backquote", "https://example.com/a{b}`c`<d>\"e\"",
       "https://example.com/a%7Bb%7D%60c%60%3Cd%3E%22e%22"},
      {"query: quotes and angle brackets, but not backquotes, braces or apostrophes",
       "https://example.com/?a=\"x\"&b=<y>&c=`{z}'",
       "https://example.com/?a=%22x%22&b=%3Cy%3E&c=`{z}'"},
      {"fragment: space, quotes, backquote; '#' stays",
       "https://example.com/a#Kapitel 2 \"x\" `y`#z",
       "https://example.com/a#Kapitel%202%20%22x%22%20%60y%60#z"},
      {"existing escapes kept, malformed ones too", "https://example.com/caf%c3%a9 x?q=%zz y&r=%",
       "https://example.com/caf%c3%a9%20x?q=%zz%20y&r=%"},
      {"control characters and DEL",
       "https://example.com/a\x01"
       "b?c\x7F"
       "d#e\x1F"
       "f",
       "https://example.com/a%01b?c%7Fd#e%1Ff"},
      {"a control character at the end is dropped like a space", "https://example.com/a\x1F",
       "https://example.com/a"},
      {"surrounding spaces and line breaks dropped", "  https://example.com/a b \n",
       "https://example.com/a%20b"},
      {"a link broken across lines", "https://exam\nple.com/pa\r\n\tth",
       "https://example.com/path"},
      {"raw bytes that are no UTF-8 are encoded as they are", "https://example.com/\xE9t\xE9",
       "https://example.com/%E9t%E9"},
      {"IPv6 literal kept", "http://[::1]:8080/a b", "http://[::1]:8080/a%20b"},
      {"userinfo", "https://usér:p w@example.com/", "https://us%C3%A9r:p%20w@example.com/"},
  };
  for (const auto& c : cases) expectNormalized(c);
}

// Characters a browser accepts though RFC 3986 refuses them, each as a browser's URL parser
// leaves it: a backslash is a slash in a special link, and '|', '^', '[', ']', a lone or
// malformed '%' and a second '#' are kept.
TEST(URLNormalizerTest, TakesWhatABrowserTakesThoughRFC3986RefusesIt) {
  const NormalizeCase cases[] = {
      {"pipe in the path and the query", "https://shop.test/a|b?q=x|y&r=1",
       "https://shop.test/a|b?q=x|y&r=1"},
      {"caret in the path, the query and the fragment", "https://shop.test/a^b?c=^d#^e",
       "https://shop.test/a^b?c=^d#^e"},
      {"backquote and braces: escaped in the path, kept in the query",
       "https://shop.test/`{a}`?b=`{c}`", "https://shop.test/%60%7Ba%7D%60?b=`{c}`"},
      {"square brackets in the path and the query", "https://shop.test/[a]?q[]=1",
       "https://shop.test/[a]?q[]=1"},
      {"backslashes in the path are slashes; in the query and fragment they stay",
       "https://shop.test/a\\b\\c?d=\\e#\\f", "https://shop.test/a/b/c?d=\\e#\\f"},
      {"a backslash ends the host", "https://shop.test\\a\\b", "https://shop.test/a/b"},
      {"backslashes in place of the authority's slashes", "https:\\\\shop.test\\a",
       "https://shop.test/a"},
      {"a backslash in a link that is not special stays", "ssh://shop.test/a\\b^c",
       "ssh://shop.test/a\\b^c"},
      {"a lone percent sign and a malformed escape stay", "https://shop.test/100%/%zz?q=%&r=%zz#%",
       "https://shop.test/100%/%zz?q=%&r=%zz#%"},
      {"a second number sign stays in the fragment", "https://shop.test/a#b#c`",
       "https://shop.test/a#b#c%60"},
      {"all of them with a space", "https://shop.test/x|y\\z^ ?q=[1]|%zz#a#b",
       "https://shop.test/x|y/z^%20?q=[1]|%zz#a#b"},
  };
  for (const auto& c : cases) {
    expectNormalized(c);
    // Whatever stays, the host is still found, so the domain rules see the link.
    const std::string normalized = URLNormalizer::normalize(c.link);
    EXPECT_EQ(DomainParser::extractHost(normalized), "shop.test") << normalized;
    EXPECT_EQ(URLNormalizer::normalize(normalized), normalized) << "normalized once";
  }
}

// The form for RFC 3986 parsers: only what follows the authority changes, escapes stay.
TEST(URLNormalizerTest, RFC3986FormEscapesWhatTheGrammarRefuses) {
  const NormalizeCase cases[] = {
      {"path, query and fragment", "https://shop.test/a|b[c]^\\?q={`}|%#x#y",
       "https://shop.test/a%7Cb%5Bc%5D%5E%5C?q=%7B%60%7D%7C%25#x%23y"},
      {"escapes kept, a malformed one escaped", "https://shop.test/%41%zz%4",
       "https://shop.test/%41%25zz%254"},
      {"the authority stays as written", "http://[::1]:8080/a|b", "http://[::1]:8080/a%7Cb"},
      {"no authority", "mailto:a|b@shop.test?s=[x]", "mailto:a%7Cb@shop.test?s=%5Bx%5D"},
      {"a link the grammar takes is unchanged", "https://shop.test/a?b=c&d=e'f#g?h",
       "https://shop.test/a?b=c&d=e'f#g?h"},
      {"no scheme", "shop.test/a|b", "shop.test/a|b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.link);
    EXPECT_EQ(URLNormalizer::rfc3986Form(c.link), c.expected);
  }
}

TEST(URLNormalizerTest, InternationalHostsBecomeASCII) {
  const NormalizeCase cases[] = {
      {"IDN host", "https://bücher.example/katalog", "https://xn--bcher-kva.example/katalog"},
      {"with userinfo and port", "https://me@bücher.example:8443/",
       "https://me@xn--bcher-kva.example:8443/"},
      {"the scheme keeps its case, IDNA lowers the host", "HTTPS://Bücher.Example/",
       "HTTPS://xn--bcher-kva.example/"},
      {"percent-encoded UTF-8 host", "https://b%C3%BCcher.example/",
       "https://xn--bcher-kva.example/"},
      {"non-transitional: sharp s kept", "https://faß.de/", "https://xn--fa-hia.de/"},
      {"transitional when IDNA2008 refuses: emoji", "http://💩.la/", "http://xn--ls8h.la/"},
      {"ideographic full stop", "http://münchen。de/", "http://xn--mnchen-3ya.de/"},
      {"decomposed input composed first",
       "https://bu\xCC\x88"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"ws, wss and ftp too", "wss://bücher.example/s", "wss://xn--bcher-kva.example/s"},
      {"no path", "https://bücher.example?q=1", "https://xn--bcher-kva.example?q=1"},
  };
  for (const auto& c : cases) expectNormalized(c);
}

TEST(URLNormalizerTest, LinksWithoutADomainGetOnlyWhatIsSafeForThem) {
  const NormalizeCase cases[] = {
      // The address of a mailto: link is an opaque path: only non-ASCII and control
      // characters are encoded there, the query as in any link.
      {"mailto", "mailto:jörg@example.com?subject=Grüße aus Köln",
       "mailto:j%C3%B6rg@example.com?subject=Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln"},
      {"mailto: a space in the address stays", "mailto:a b@example.com", "mailto:a b@example.com"},
      {"file: path encoded", "file:///home/me/My Files/naïve.pdf",
       "file:///home/me/My%20Files/na%C3%AFve.pdf"},
      {"file: a host is a machine's name, left as written", "file://sérveur/a b",
       "file://sérveur/a%20b"},
      {"another scheme's host is left as written", "ssh://hôte.example/x y",
       "ssh://hôte.example/x%20y"},
      {"no scheme: not a link a browser reads without a base", "example.com/a b",
       "example.com/a b"},
      {"relative reference", "/café x", "/café x"},
  };
  for (const auto& c : cases) expectNormalized(c);
}

TEST(URLNormalizerTest, LinksThatNeedNothingComeBackByteForByte) {
  const std::string links[] = {
      "https://Example.COM/Path/./a/../b?Q=1&utm_source=x#F",
      "HTTP://example.com",
      "https://example.com/caf%c3%a9?q=%E2%9C%93&r=%zz",
      "https://xn--bcher-kva.example/",
      "https://XN--BCHER-KVA.example/",
      "https://ex%41mple.com/",
      "https://example.com/?z=!$'()*,;&a=b+c",
      "https://example.com/?a=`{x}'",
      "http://[::1]:8080/x",
      "mailto:someone@example.com?subject=Hi",
      "news:comp.lang.c++",
      "file:///etc/hosts",
      "",
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    EXPECT_EQ(URLNormalizer::normalize(link), link);
  }
}

TEST(URLNormalizerTest, HostsThatIDNARefusesLeaveTheLinkAsItIs) {
  struct Refused {
    std::string link;
    std::string reason;
  };
  const Refused cases[] = {
      {"https://-bücher.example/a b", "IDN2_HYPHEN_STARTEND"},
      {"https://ab--c.bücher.example/a b", "IDN2_2HYPHEN"},
      {"https://bücher\xC3.example/", "IDN2_ENCODING_ERROR"},  // not UTF-8
      // Mapped, but a browser refuses a space in a host.
      {"https://ü.exa mple/", "IDN2_DISALLOWED"},
      // Not a port: the colon stays in the host.
      {"https://bücher.example:80x/", "IDN2_DISALLOWED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    SharedLogCapture log;
    EXPECT_EQ(URLNormalizer::normalize(c.link), c.link);
    const auto lines = log.messages("DEBUG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("normalizeURL: the host ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" is no valid domain name (" + c.reason + "); the link stays as it is"),
              std::string::npos)
        << lines[0];
  }
}

TEST(URLNormalizerTest, HostForms) {
  EXPECT_EQ(URLNormalizer::hostToASCII("bücher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(URLNormalizer::hostToASCII("example.com"), "example.com");
  EXPECT_EQ(URLNormalizer::hostToASCII("-bücher.example"), std::nullopt);
  EXPECT_EQ(URLNormalizer::hostToASCII(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(URLNormalizer::hostToUnicode("xn--bcher-kva.example"), "bücher.example");
  EXPECT_EQ(URLNormalizer::hostToUnicode("www.example.com"), "www.example.com");
  EXPECT_EQ(URLNormalizer::hostToUnicode("xn--zz.example"), std::nullopt);
}

// The same link, pasted raw or percent-encoded, takes the same road: the same normalised text,
// the same tracking removal, the same domain rule.

class NoResolver final : public LinkResolver {
 public:
  void resolve(const std::string&, std::function<void(ResolveResult)>) override {
    ADD_FAILURE() << "expansion is off";
  }
};

class NoWindows final : public WindowHost {
 public:
  void showWindows() override {}
};

struct SameLinkCase {
  const char* name;
  std::string raw;
  std::string encoded;
  std::string normalized;
  /// What the browser receives once tracking items are gone.
  std::string opened;
  std::string browser;
};

TEST(URLNormalizerTest, RawAndEncodedFormsOfALinkAreRoutedAlike) {
  const SameLinkCase cases[] = {
      {"non-ASCII path", "https://shop.example/käse/größe?utm_source=mail&id=7",
       "https://shop.example/k%C3%A4se/gr%C3%B6%C3%9Fe?utm_source=mail&id=7",
       "https://shop.example/k%C3%A4se/gr%C3%B6%C3%9Fe?utm_source=mail&id=7",
       "https://shop.example/k%C3%A4se/gr%C3%B6%C3%9Fe?id=7", "shop"},
      {"spaces in the query", "https://shop.example/search?q=red shoes&utm_medium=email",
       "https://shop.example/search?q=red%20shoes&utm_medium=email",
       "https://shop.example/search?q=red%20shoes&utm_medium=email",
       "https://shop.example/search?q=red%20shoes", "shop"},
      {"non-ASCII in a tracking item's name and value",
       "https://shop.example/p?utm_campaign=été 2024&utm_contenü=x&id=1",
       "https://shop.example/p?utm_campaign=%C3%A9t%C3%A9%202024&utm_conten%C3%BC=x&id=1",
       "https://shop.example/p?utm_campaign=%C3%A9t%C3%A9%202024&utm_conten%C3%BC=x&id=1",
       "https://shop.example/p?id=1", "shop"},
      {"IDN host", "https://bücher.example/katalog?fbclid=abc&seite=2",
       "https://xn--bcher-kva.example/katalog?fbclid=abc&seite=2",
       "https://xn--bcher-kva.example/katalog?fbclid=abc&seite=2",
       "https://xn--bcher-kva.example/katalog?seite=2", "books"},
      {"IDN host, non-ASCII path and a space", "https://www.bücher.example/Über uns?gclid=1",
       "https://www.xn--bcher-kva.example/%C3%9Cber%20uns?gclid=1",
       "https://www.xn--bcher-kva.example/%C3%9Cber%20uns?gclid=1",
       "https://www.xn--bcher-kva.example/%C3%9Cber%20uns?", "books"},
      {"already encoded", "https://shop.example/k%C3%A4se?utm_source=x&q=a%20b",
       "https://shop.example/k%C3%A4se?utm_source=x&q=a%20b",
       "https://shop.example/k%C3%A4se?utm_source=x&q=a%20b",
       "https://shop.example/k%C3%A4se?q=a%20b", "shop"},
      // No host: no domain rule can claim it, even one that its address contains.
      {"mailto", "mailto:jörg@bücher.example?subject=Grüße&utm_source=news",
       "mailto:j%C3%B6rg@b%C3%BCcher.example?subject=Gr%C3%BC%C3%9Fe&utm_source=news",
       "mailto:j%C3%B6rg@b%C3%BCcher.example?subject=Gr%C3%BC%C3%9Fe&utm_source=news",
       "mailto:j%C3%B6rg@b%C3%BCcher.example?subject=Gr%C3%BC%C3%9Fe", "fallback"},
      {"plain ASCII, byte for byte", "HTTPS://Docs.Example.org/Guide/./?utm_source=x&lang=en#Top",
       "HTTPS://Docs.Example.org/Guide/./?utm_source=x&lang=en#Top",
       "HTTPS://Docs.Example.org/Guide/./?utm_source=x&lang=en#Top",
       "HTTPS://Docs.Example.org/Guide/./?lang=en#Top", "docs"},
  };
  // The rule for the international host written each way.
  for (const std::string bookRule : {"bücher.example", "xn--bcher-kva.example"}) {
    for (const auto& c : cases) {
      for (const std::string& link : {c.raw, c.encoded}) {
        SCOPED_TRACE(std::string(c.name) + ", rule " + bookRule + ": " + link);
        EXPECT_EQ(URLNormalizer::normalize(link), c.normalized);

        ScratchDirectory directory;
        Storage storage(directory.path() / "preferences.sqlite3");
        FakeWorkspace workspace;
        Config config;
        config.stripTrackingAttributes = true;
        auto browser = [&workspace](std::string name, std::vector<std::string> domains) {
          workspace.install(name);
          Browser b;
          b.name = std::move(name);
          b.domains = std::move(domains);
          return b;
        };
        config.browsers = {browser("books", {bookRule}), browser("shop", {"shop.example"}),
                           browser("docs", {"Docs.Example.org"}), browser("fallback", {})};
        config.browsers.back().isDefault = true;
        auto shared = std::make_shared<const Config>(config);
        BrowsersModel model(shared->browsers, shared, workspace);
        AppState state(shared, model);
        NoResolver resolver;
        NoWindows windows;
        LinkRouter router(state, workspace, workspace, storage, resolver, windows,
                          [] { return Date(std::chrono::system_clock::now()); });
        SharedLogCapture log;
        router.openURLs({link});

        ASSERT_EQ(workspace.launches.size(), 1u);
        EXPECT_EQ(workspace.launches[0].entry.stem(), c.browser);
        EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{c.opened});
        const auto lines = log.messages("DEBUG");
        const bool logged = std::find(lines.begin(), lines.end(),
                                      "normalizeURL - result " + c.normalized) != lines.end();
        EXPECT_EQ(logged, link != c.normalized) << "both forms logged only when they differ";
      }
    }
  }
}

// A link with characters a browser takes but RFC 3986 refuses reaches the domain rule of its
// host, and the browser gets it as a browser's parser leaves it.
TEST(URLNormalizerTest, LinksWithCharactersRFC3986RefusesAreRoutedByTheirDomain) {
  const struct {
    const char* name;
    std::string link;
    std::string opened;
  } cases[] = {
      {"pipe", "https://shop.test/a|b?q=x|y", "https://shop.test/a|b?q=x|y"},
      {"caret", "https://shop.test/a^b?c=^", "https://shop.test/a^b?c=^"},
      {"backquote and braces in the query", "https://shop.test/?q=`{x}`",
       "https://shop.test/?q=`{x}`"},
      {"square brackets", "https://shop.test/[a]?b[]=1", "https://shop.test/[a]?b[]=1"},
      {"backslash", "https://shop.test\\a\\b?c=\\", "https://shop.test/a/b?c=\\"},
      {"lone percent sign", "https://shop.test/100%?q=%", "https://shop.test/100%?q=%"},
      {"malformed escape", "https://shop.test/%zz?q=%zz", "https://shop.test/%zz?q=%zz"},
      {"second number sign", "https://shop.test/a#b#c", "https://shop.test/a#b#c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.link);
    ScratchDirectory directory;
    Storage storage(directory.path() / "preferences.sqlite3");
    FakeWorkspace workspace;
    Config config;
    config.stripTrackingAttributes = true;
    for (const std::string name : {"shop", "fallback"}) {
      workspace.install(name);
      Browser browser;
      browser.name = name;
      if (name == "shop") browser.domains = std::vector<std::string>{"shop.test"};
      config.browsers.push_back(std::move(browser));
    }
    config.browsers.back().isDefault = true;
    auto shared = std::make_shared<const Config>(config);
    BrowsersModel model(shared->browsers, shared, workspace);
    AppState state(shared, model);
    NoResolver resolver;
    NoWindows windows;
    LinkRouter router(state, workspace, workspace, storage, resolver, windows,
                      [] { return Date(std::chrono::system_clock::now()); });
    router.openURLs({c.link});

    ASSERT_EQ(workspace.launches.size(), 1u);
    EXPECT_EQ(workspace.launches[0].entry.stem(), "shop");
    EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{c.opened});
  }
}

}  // namespace
}  // namespace corvane
