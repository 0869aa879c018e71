/*
 * Checks the rewriting of web links into application links at three depths: applicationLinkFor
 * alone against a table of links, openInBrowser for one entry, and LinkRouter with configuration,
 * state and storage around it. The form table from applicationLinkForms is held to the cases as
 * well, so that a row cannot be added without a link that exercises it. From the second depth on,
 * one FakeWorkspace both answers which schemes an entry handles and records the launches, and
 * those records show which link an entry was really given.
 */
#include "routing/ApplicationLinks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppState.h"
#include "FakeWorkspace.h"
#include "TestHome.h"
#include "config/BrowsersModel.h"
#include "config/Config.h"
#include "routing/BrowserOpen.h"
#include "routing/LinkRouter.h"
#include "routing/RouteReport.h"
#include "storage/Storage.h"
#include "url/LinkResolver.h"

namespace corvane {
namespace {

using testing::FakeWorkspace;
using testing::ScratchDirectory;
using testing::SharedLogCapture;

// The fixed head of a Zoom application link. A case appends the meeting number and, if there is
// one, the password: number 123456789 with password abc ends in confno=123456789&pwd=abc.
constexpr const char* kZoomJoin = "zoommtg://zoom.us/join?action=join&confno=";

// Each form of data/application-links.tsv, and links that must stay as they are. Decided here:
// an http link is read as its https form (the services send it there; the application form
// loses nothing by it), and the host and the scheme match in any case, as DNS and a browser
// read them; the path's case matters.
TEST(ApplicationLinksTest, EachFormAndLinksThatStay) {
  // The expected value is a std::string, not a literal, because the Zoom cases join kZoomJoin with
  // their number at run time. An empty optional is the only way to say that a link stays: the loop
  // compares has_value() before it looks at any text.
  const struct {
    const char* link;
    std::optional<std::string> application;  // none: the link stays as it is
  } cases[] = {
      // Zoom: any subdomain (or none), the number, the password if any; nothing else.
      {"https://us02web.zoom.us/j/123456789?pwd=abc", std::string(kZoomJoin) + "123456789&pwd=abc"},
      {"https://zoom.us/j/123456789", std::string(kZoomJoin) + "123456789"},
      {"https://acme.eu01.zoom.us/j/85012345678?uname=Ann&pwd=aB_c-D.1&from=addon#success",
       std::string(kZoomJoin) + "85012345678&pwd=aB_c-D.1"},
      {"https://us02web.zoom.us/j/123456789?pwd=", std::string(kZoomJoin) + "123456789"},
      {"https://us02web.zoom.us/j/123456789?pwd", std::string(kZoomJoin) + "123456789"},
      {"http://us02web.zoom.us/j/123456789?pwd=abc", std::string(kZoomJoin) + "123456789&pwd=abc"},
      {"HTTPS://US02WEB.Zoom.US/j/123456789", std::string(kZoomJoin) + "123456789"},
      // Spotify: each kind, the query dropped, an intl-xx segment tolerated.
      {"https://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6?si=0123abcd",
       "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      {"https://open.spotify.com/album/4aawyAB9vmqN3uQ7FjRGTy",
       "spotify:album:4aawyAB9vmqN3uQ7FjRGTy"},
      {"https://open.spotify.com/artist/0OdUWJ0sBjDrqHygGUXeCF",
       "spotify:artist:0OdUWJ0sBjDrqHygGUXeCF"},
      {"https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M?si=x&pt=y",
       "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M"},
      {"https://open.spotify.com/show/5CfCWKI5pZ28U0uOzXkDHe",
       "spotify:show:5CfCWKI5pZ28U0uOzXkDHe"},
      {"https://open.spotify.com/episode/512ojhOuo1ktJprKbVcKyQ#t=10",
       "spotify:episode:512ojhOuo1ktJprKbVcKyQ"},
      {"https://open.spotify.com/intl-de/track/6rqhFgbbKwnb9MLmUQDhG6",
       "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      {"http://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6",
       "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      // Teams: the rest of the path and the query, escapes as written.
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_ODk2%40thread.v2/0?context=%7b%22Tid"
       "%22%3a%2272f9%22%7d",
       "msteams:/l/meetup-join/19%3ameeting_ODk2%40thread.v2/"
       "0?context=%7b%22Tid%22%3a%2272f9%22%7d"},
      {"https://teams.microsoft.com/l/chat/0/0?users=ann@example.org&message=Hi",
       "msteams:/l/chat/0/0?users=ann@example.org&message=Hi"},
      {"https://teams.microsoft.com/l/app/f46ad259-0fe5-4f12", "msteams:/l/app/f46ad259-0fe5-4f12"},
      // Slack: the team and the channel.
      {"https://app.slack.com/client/T0123ABCD/C0456EFGH",
       "slack://channel?team=T0123ABCD&id=C0456EFGH"},
      {"https://app.slack.com/client/E01AB2CD3/D0456EFGH?cdn_fallback=1",
       "slack://channel?team=E01AB2CD3&id=D0456EFGH"},

      // Other schemes and hosts.
      {"https://example.org/j/123456789", std::nullopt},
      {"https://zoom.us.example.org/j/123456789", std::nullopt},
      {"https://evilzoom.us/j/123456789", std::nullopt},
      {"https://spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://play.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://slack.com/client/T0123ABCD/C0456EFGH", std::nullopt},
      {"ftp://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"zoommtg://zoom.us/join?action=join&confno=123456789", std::nullopt},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"mailto:ann@zoom.us", std::nullopt},
      {"", std::nullopt},
      // Userinfo, a port, odd subdomains.
      {"https://user@us02web.zoom.us/j/123456789", std::nullopt},
      {"https://zoom.us:443/j/123456789", std::nullopt},
      {"https://.zoom.us/j/123456789", std::nullopt},
      {"https://a..zoom.us/j/123456789", std::nullopt},
      {"https://a_b.zoom.us/j/123456789", std::nullopt},
      {"https://open.spotify.com.example.org/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      // Missing ids.
      {"https://us02web.zoom.us/j/", std::nullopt},
      {"https://us02web.zoom.us/j/?pwd=abc", std::nullopt},
      {"https://us02web.zoom.us/j", std::nullopt},
      {"https://us02web.zoom.us/", std::nullopt},
      {"https://us02web.zoom.us", std::nullopt},
      {"https://open.spotify.com/track/", std::nullopt},
      {"https://open.spotify.com/track", std::nullopt},
      {"https://open.spotify.com/intl-de/", std::nullopt},
      {"https://teams.microsoft.com/l/", std::nullopt},
      {"https://teams.microsoft.com/l", std::nullopt},
      {"https://app.slack.com/client/T0123ABCD", std::nullopt},
      {"https://app.slack.com/client//C0456EFGH", std::nullopt},
      // Ids with characters outside their set.
      {"https://us02web.zoom.us/j/12345678a", std::nullopt},
      {"https://us02web.zoom.us/j/123 456", std::nullopt},
      {"https://us02web.zoom.us/j/123456789?pwd=ab%20cd", std::nullopt},
      {"https://us02web.zoom.us/j/123456789?pwd=a\"b", std::nullopt},
      {"https://open.spotify.com/track/6rqh-FgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://open.spotify.com/track/6rqh:evil", std::nullopt},
      {"https://open.spotify.com/track/6rqhFgbb\xc3\xa9", std::nullopt},
      {"https://app.slack.com/client/t0123abcd/C0456EFGH", std::nullopt},
      {"https://app.slack.com/client/T0123ABCD/C0456-EFGH", std::nullopt},
      {"https://teams.microsoft.com/l/chat/0/0?users=a b", std::nullopt},
      {"https://teams.microsoft.com/l/chat/<script>", std::nullopt},
      {"https://teams.microsoft.com/l/chat/0/0?a=%zz", std::nullopt},
      // Percent-encoded tricks: nothing is decoded, so an escape never fits an id.
      {"https://us02web.zoom.us/j/123456789%26pwd%3Dx", std::nullopt},
      {"https://us02web.zoom.us/j/123456789?pwd=x%26confno%3D1", std::nullopt},
      {"https://open.spotify.com/track/6rqh%3Aevil", std::nullopt},
      {"https://open.spotify.com/track%2F6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://app.slack.com/client/T0123%26id%3DX/C0456EFGH", std::nullopt},
      {"https://teams.microsoft.com/l/%2e%2e/settings", std::nullopt},
      {"https://teams.microsoft.com/l/chat/../../settings", std::nullopt},
      {"https://teams.microsoft.com/l/chat/./0", std::nullopt},
      // A password given twice is ambiguous.
      {"https://us02web.zoom.us/j/123456789?pwd=a&pwd=b", std::nullopt},
      // The path's case, kinds, and segments beyond the form.
      {"https://open.spotify.com/TRACK/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://open.spotify.com/user/spotify", std::nullopt},
      {"https://open.spotify.com/intl-DE/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://open.spotify.com/intl-/track/6rqhFgbbKwnb9MLmUQDhG6", std::nullopt},
      {"https://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6/", std::nullopt},
      {"https://us02web.zoom.us/J/123456789", std::nullopt},
      {"https://us02web.zoom.us/j/123456789/start", std::nullopt},
      {"https://us02web.zoom.us/s/123456789", std::nullopt},
      {"https://app.slack.com/client/T0123ABCD/C0456EFGH/thread/C0456EFGH-1700000000.000100",
       std::nullopt},
  };
  // Gathers the scheme of each form that some case fitted, for the comparison with the whole table
  // after the loop.
  std::set<std::string> schemes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto fitted = applicationLinkFor(c.link);
    // An assertion, since the lines below dereference both optionals and must not be reached when
    // only one of them has a value. It ends the test at the first such case; the trace names the
    // link.
    ASSERT_EQ(fitted.has_value(), c.application.has_value());
    // After the assertion both are empty here, so for a link that stays there is nothing left to
    // compare.
    if (!fitted) continue;
    EXPECT_EQ(fitted->link, *c.application);
    // The colon makes this a check of the whole scheme and not of a prefix: a form with the scheme
    // "zoom" would fail on a link that begins with "zoommtg:".
    EXPECT_TRUE(fitted->link.starts_with(std::string(fitted->form->scheme) + ":"));
    schemes.insert(std::string(fitted->form->scheme));
  }
  // Every row of the table has a case here.
  std::set<std::string> table;
  // As sets, the two sides ignore order and repetition. A row whose scheme no case above produced
  // makes this set the larger one and fails the comparison.
  for (const auto& form : applicationLinkForms()) table.insert(std::string(form.scheme));
  EXPECT_EQ(schemes, table);
}

// Compares a vector where the test above compares sets, so a moved or repeated row fails here
// although it passes there. A new form needs its scheme added to the expected list at the same
// position.
TEST(ApplicationLinksTest, TheTableHasTheFormsTheReadmeLists) {
  std::vector<std::string> schemes;
  for (const auto& form : applicationLinkForms()) {
    schemes.emplace_back(form.scheme);
    // The scheme is streamed into the message because the expectation lets the loop go on, and the
    // row would otherwise not be named.
    EXPECT_FALSE(form.documentation.empty()) << form.scheme;
    // The field takes one of four exact words; an empty value or another spelling fails.
    EXPECT_TRUE(form.documented == "both" || form.documented == "link" ||
                form.documented == "application" || form.documented == "none")
        << form.scheme;
  }
  EXPECT_EQ(schemes, (std::vector<std::string>{"zoommtg", "spotify", "msteams", "slack"}));
}

// The entry decides: one that declares the scheme's handler gets the application form, any
// other the link as it is; a link that fits no form never asks.
TEST(ApplicationLinksTest, OnlyAnEntryThatDeclaresTheSchemeGetsTheApplicationForm) {
  const std::string zoomLink = "https://us02web.zoom.us/j/123456789?pwd=abc";
  const std::string zoomForm = std::string(kZoomJoin) + "123456789&pwd=abc";
  // The schemes are what the fake workspace reports for the entry, and the given link is what the
  // launch must carry. Where link and given link are equal, the entry has to receive the web link
  // unchanged.
  const struct {
    const char* name;
    std::string entry;
    std::set<std::string> schemes;
    std::string link;
    std::string given;
    // How often the workspace is asked for an entry's schemes. This tells apart two outcomes that
    // look alike in the launch: the Zoom client with a Spotify link is asked once and declines,
    // while a link of no form is settled with 0 questions.
    int questions;
  } cases[] = {
      {"zoom client", "us.zoom.Zoom", {"zoommtg"}, zoomLink, zoomForm, 1},
      {"browser", "firefox-esr", {"http", "https"}, zoomLink, zoomLink, 1},
      {"another application's scheme", "spotify", {"spotify"}, zoomLink, zoomLink, 1},
      {"a link of no form",
       "us.zoom.Zoom",
       {"zoommtg"},
       "https://example.org/j/1",
       "https://example.org/j/1",
       0},
      {"zoom client, spotify link",
       "us.zoom.Zoom",
       {"zoommtg"},
       "https://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6",
       "https://open.spotify.com/track/6rqhFgbbKwnb9MLmUQDhG6",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the launches and the query count add up in it: with a
    // shared one, the check for exactly one launch would fail from the second case on.
    FakeWorkspace workspace;
    workspace.install(c.entry);
    workspace.schemes[c.entry] = c.schemes;
    Browser browser;
    browser.name = c.entry;
    // The entry's own argument must come through untouched beside the link, whether or not the
    // link is rewritten.
    browser.arguments = std::vector<std::string>{"--fresh"};
    // Has to exist before the call below, as the INFO line compared at the end is logged during
    // that call.
    SharedLogCapture log;
    // The same fake is passed for two parameters, so the questions about schemes and the launch
    // itself end up in one object.
    const LaunchResult result = openInBrowser(browser, c.link, workspace, workspace);
    // Asserted, because the next lines index the first launch.
    ASSERT_EQ(workspace.launches.size(), 1u);
    EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{c.given});
    EXPECT_EQ(workspace.launches[0].arguments, std::vector<std::string>{"--fresh"});
    EXPECT_EQ(workspace.schemeQueries, c.questions);
    // True only for the first case. For the other four, the result and the log must both show that
    // nothing was rewritten.
    const bool rewritten = c.given != c.link;
    // Without a rewrite the field is empty; it does not repeat the web link.
    EXPECT_EQ(result.applicationLink,
              rewritten ? std::optional<std::string>(c.given) : std::nullopt);
    // The whole INFO list is compared, so a second line, or a line for an unchanged link, fails
    // too. The expected text spells out zoommtg; a rewriting case for another application would
    // need its scheme in the table.
    EXPECT_EQ(log.messages("INFO"),
              rewritten ? std::vector<std::string>{"application link for " + c.entry +
                                                   " (x-scheme-handler/zoommtg): " + c.link +
                                                   " -> " + c.given}
                        : std::vector<std::string>{});
  }
}

// The road of a launch and of `explain` alike: the decided entry gets the application form, the
// report says so, and a link picked for a browser is left alone.
TEST(ApplicationLinksTest, TheRoadAndItsReportAgree) {
  // Declared before the storage whose database lies in it, so it is destroyed after that storage.
  ScratchDirectory directory;
  Storage storage(directory.path() / "preferences.sqlite3");
  FakeWorkspace workspace;
  workspace.install("us.zoom.Zoom");
  workspace.install("firefox-esr");
  // An entry may declare more schemes than the form needs; zoommtg among them is enough for the
  // rewrite.
  workspace.schemes["us.zoom.Zoom"] = {"zoommtg", "zoomus"};
  workspace.schemes["firefox-esr"] = {"http", "https"};
  Config config;
  Browser zoom;
  zoom.name = "us.zoom.Zoom";
  // Matches us02web.zoom.us as a part of the host, so the Zoom link reaches this entry by its
  // domain. Links without such a domain fall to the default below.
  zoom.domains = std::vector<std::string>{"zoom.us"};
  Browser firefox;
  firefox.name = "firefox-esr";
  firefox.isDefault = true;
  config.browsers = {zoom, firefox};
  // This is a copy: a later change to the local config would reach neither the model nor the
  // state.
  auto shared = std::make_shared<const Config>(config);
  BrowsersModel model(shared->browsers, shared, workspace);
  AppState state(shared, model);
  // Never calls back, so a link whose launch waited for the resolver would not arrive and the
  // count of launches below would fall short.
  class NoResolver : public LinkResolver {
   public:
    void resolve(const std::string&, std::function<void(ResolveResult)>) override {}
  } resolver;
  class NoWindows : public WindowHost {
   public:
    void showWindows() override {}
  } windows;
  // The real clock does no harm to repeatability here: a domain or the default decides both links,
  // and those steps come before the pin's age is looked at.
  LinkRouter router(state, workspace, workspace, storage, resolver, windows,
                    [] { return Date(std::chrono::system_clock::now()); });

  const std::string zoomLink = "https://us02web.zoom.us/j/123456789?pwd=abc";
  const std::string zoomForm = std::string(kZoomJoin) + "123456789&pwd=abc";
  RouteReport report;
  RouteReporter reporter(report, workspace, workspace, model);
  // With a reporter set, openURLs fills the report instead of launching, which the empty launch
  // list at the end of this half confirms.
  router.routeInto(&reporter);
  router.openURLs({zoomLink});
  ASSERT_TRUE(report.browser);
  EXPECT_EQ(report.browser->name, "us.zoom.Zoom");
  // The report keeps both links: the web link that was routed, and under launch the application
  // form made from it.
  EXPECT_EQ(report.routed, zoomLink);
  EXPECT_EQ(report.launch.applicationLink, zoomForm);
  // One command of two words, the entry's id and the rewritten link.
  EXPECT_EQ(report.launch.commands,
            (std::vector<std::vector<std::string>>{{"us.zoom.Zoom", zoomForm}}));
  EXPECT_TRUE(workspace.launches.empty());

  // A second router is needed because the first still has its reporter. Both share state,
  // workspace and storage, so any difference between report and launch would come from the road
  // and not from the setup.
  LinkRouter launching(state, workspace, workspace, storage, resolver, windows,
                       [] { return Date(std::chrono::system_clock::now()); });
  // Two links in one call that belong to two entries: they must become two launches, in the order
  // of the links, and only the first one rewritten.
  launching.openURLs({zoomLink, "https://example.org/"});
  ASSERT_EQ(workspace.launches.size(), 2u);
  EXPECT_EQ(workspace.launches[0].entry.stem(), "us.zoom.Zoom");
  EXPECT_EQ(workspace.launches[0].links, std::vector<std::string>{zoomForm});
  EXPECT_EQ(workspace.launches[1].entry.stem(), "firefox-esr");
  EXPECT_EQ(workspace.launches[1].links, std::vector<std::string>{"https://example.org/"});
}

}  // namespace
}  // namespace corvane
