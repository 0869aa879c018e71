/*
 * Feeds key presses, clicks and close requests to a PickerController and compares the results: the
 * launches and termination requests its workspace records, the pin in its storage, and the link
 * its appState offers. Except for the check of the static keyCharacter, each test builds a UiWorld
 * on a database of its own and then the controller over parts of that world, so the world is
 * declared first and outlives it. Links enter through setUrl or offerLink, after the controller
 * exists where the pending state matters. Tables of cases run in a loop with a new world per row,
 * and SCOPED_TRACE names the row that failed.
 */
#include "ui/PickerController.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigLoader.h"
#include "core/TestHome.h"
#include "ui/UiWorld.h"

namespace corvane::testing {
namespace {

// It has a query and a fragment, so comparing it with a launch's links shows that neither is lost
// on the way to the browser.
constexpr const char* kLink = "https://example.com/page?x=1#top";
// Matches no browser in the lists below, so a pin left alone can be told from one the test has
// just set.
constexpr const char* kEarlierPin = "earlier-pin";

// The counter goes up before use, giving picker-1.sqlite3, picker-2.sqlite3 and so on, so no world
// reads a pin an earlier one stored. The names are unique within one process; the count starts
// over in the next.
std::filesystem::path freshDatabase() {
  static int counter = 0;
  return testHome() / ("picker-" + std::to_string(++counter) + ".sqlite3");
}

// Nothing is converted here: count() gives ticks of Date's own duration, so the result is in
// seconds only as long as Date counts in seconds.
double secondsSince1970(const Date& date) {
  return date.time_since_epoch().count();
}

// Goes through Date so that the clock reading and a stored pin time are compared in the same unit.
double nowSeconds() {
  return secondsSince1970(Date(std::chrono::system_clock::now()));
}

// One key press and what must come of it. The two expectations combine: with pins true, the stored
// pin must equal opened, so an empty opened then means that the pin was removed.
struct KeyCase {
  const char* label;
  // The order counts: when two shortcuts match, the earlier browser is expected to win.
  std::vector<Browser> browsers;
  bool linkPresent;
  // What the press typed, kept apart from the key code because case shows only here: "e" and "E"
  // both come with Key_E.
  QString text;
  int key;
  int modifiers;
  /// The browser that gets the link; none when no browser may start.
  std::optional<std::string> opened;
  /// Whether the key stores the pin (Shift held with a link present).
  bool pins;
};

// Other tests address these by position: row 0 is firefox-esr, row 1 is chromium, and row 3 is the
// first past the end. The one capital shortcut is there for the rules on case, so changing the
// order or the letters changes what those tests check.
const std::vector<Browser> kThree = {makeBrowser("firefox-esr", "f"), makeBrowser("chromium", "c"),
                                     makeBrowser("org.gnome.Epiphany", "E")};

// The rows fix how case is matched. A typed capital also finds a lower-case shortcut ("C" opens
// chromium by "c"), but a typed small letter does not find a capital one ("e" opens nothing).
// Pinning follows the Shift modifier and not the letter: "E" typed with Caps Lock opens Epiphany
// and leaves the pin alone.
std::vector<KeyCase> keyCases() {
  const int none = Qt::NoModifier;
  const int shift = Qt::ShiftModifier;
  return {
      {"lower-case shortcut, plain key", kThree, true, "c", Qt::Key_C, none, "chromium", false},
      {"lower-case shortcut, Shift gives the capital", kThree, true, "C", Qt::Key_C, shift,
       "chromium", true},
      {"upper-case shortcut, plain key matches nothing", kThree, true, "e", Qt::Key_E, none,
       std::nullopt, false},
      {"upper-case shortcut with Shift", kThree, true, "E", Qt::Key_E, shift, "org.gnome.Epiphany",
       true},
      {"upper-case shortcut with Caps Lock (no Shift)", kThree, true, "E", Qt::Key_E, none,
       "org.gnome.Epiphany", false},
      {"only the first character of the text counts", kThree, true, "fc", Qt::Key_F, none,
       "firefox-esr", false},
      {"hidden browser is picked by its key",
       {makeBrowser("firefox-esr", "f"), makeBrowser("chromium", "c", true),
        makeBrowser("vivaldi", "v")},
       true,
       "c",
       Qt::Key_C,
       none,
       "chromium",
       false},
      {"duplicate shortcuts: the first in order",
       {makeBrowser("firefox-esr", "x"), makeBrowser("chromium", "x")},
       true,
       "x",
       Qt::Key_X,
       none,
       "firefox-esr",
       false},
      {"duplicate shortcuts, lower and upper: the first that matches either way",
       {makeBrowser("firefox-esr", "X"), makeBrowser("chromium", "x")},
       true,
       "X",
       Qt::Key_X,
       shift,
       "firefox-esr",
       true},
      {"Shift with a key that matches nothing removes the pin", kThree, true, "Q", Qt::Key_Q, shift,
       std::nullopt, true},
      {"plain key that matches nothing", kThree, true, "q", Qt::Key_Q, none, std::nullopt, false},
      {"pending: a matching key does nothing", kThree, false, "c", Qt::Key_C, none, std::nullopt,
       false},
      {"pending: Shift with a matching key stores nothing", kThree, false, "C", Qt::Key_C, shift,
       std::nullopt, false},
      {"browser without shortcut is not picked by a space",
       {makeBrowser("firefox-esr", std::nullopt)},
       true,
       " ",
       Qt::Key_Space,
       none,
       std::nullopt,
       false},
      {"Control with a letter picks its shortcut", kThree, true, QString(QChar(0x06)), Qt::Key_F,
       Qt::ControlModifier, "firefox-esr", false},
      {"Return is a key like any other",
       {makeBrowser("firefox-esr", "\r")},
       true,
       "\r",
       Qt::Key_Return,
       none,
       "firefox-esr",
       false},
      {"non-ASCII shortcut and its capital",
       {makeBrowser("firefox-esr", "é")},
       true,
       "É",
       Qt::Key_Eacute,
       shift,
       "firefox-esr",
       true},
  };
}

TEST(PickerControllerTest, KeyRules) {
  for (const KeyCase& test : keyCases()) {
    SCOPED_TRACE(test.label);
    UiWorld world(test.browsers, freshDatabase());
    // Stored before the key is pressed, so that keeping, replacing and removing the pin give three
    // different results. Seeding it this way leaves lastPinnedTime empty, which the branch for
    // keys that do not pin relies on.
    world.storage.setPinnedBrowser(std::string(kEarlierPin));
    if (test.linkPresent) world.appState.setUrl(std::string(kLink));
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage);

    // The two clock readings enclose the key press and so bound the time the controller may store
    // for the pin.
    const double before = nowSeconds();
    controller.keyPressed(test.text, test.key, test.modifiers);
    const double after = nowSeconds();

    if (test.opened) {
      // An assertion that stops the test, because the next lines index the first launch.
      ASSERT_EQ(world.workspace.launches.size(), 1u);
      EXPECT_EQ(world.workspace.launches[0].entry.filename(), *test.opened + ".desktop");
      EXPECT_EQ(world.workspace.launches[0].links, std::vector<std::string>{kLink});
      EXPECT_EQ(world.workspace.terminations, 1);
    } else {
      EXPECT_TRUE(world.workspace.launches.empty());
      EXPECT_EQ(world.workspace.terminations, 0);
    }

    if (test.pins) {
      // Also covers removal: for Shift with "Q", opened is none, so the earlier pin must be gone,
      // yet a pin time is still expected below.
      EXPECT_EQ(world.storage.pinnedBrowser(), test.opened);
      const std::optional<Date> pinnedAt = world.storage.lastPinnedTime();
      ASSERT_TRUE(pinnedAt.has_value());
      // The margin lets a time cut to whole seconds pass. With before at 1000.7 and after at
      // 1000.8 the bounds are 999 and 1001.8, so a stored 1000 is accepted.
      EXPECT_GE(secondsSince1970(*pinnedAt), std::floor(before) - 1);
      EXPECT_LE(secondsSince1970(*pinnedAt), after + 1);
    } else {
      EXPECT_EQ(world.storage.pinnedBrowser(), std::optional<std::string>(kEarlierPin));
      EXPECT_FALSE(world.storage.lastPinnedTime().has_value());
    }
  }
}

TEST(PickerControllerTest, ShiftFollowsPressAndRelease) {
  UiWorld world(kThree, freshDatabase());
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  ASSERT_FALSE(controller.isShiftPressed());

  // While pending too: the highlight follows Shift before the link is there.
  controller.keyPressed(QString(), Qt::Key_Shift, Qt::NoModifier);
  // The press of Shift itself was passed with no modifiers, so this state can come only from the
  // key code.
  EXPECT_TRUE(controller.isShiftPressed());
  // Another key pressed and released while Shift is held must not disturb the state.
  controller.keyPressed(QString(), Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_TRUE(controller.isShiftPressed());
  controller.keyReleased(Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_TRUE(controller.isShiftPressed());
  // The release still carries ShiftModifier, so a controller that went by the modifiers alone
  // would keep Shift pressed here.
  controller.keyReleased(Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_FALSE(controller.isShiftPressed());

  // A key typed without Shift while the link is offered clears a stale Shift state.
  world.appState.setUrl(std::string(kLink));
  controller.setShiftPressed(true);
  // No browser in kThree has "q", so the press starts nothing and the link stays offered; what is
  // left to see is the Shift state, corrected from the modifiers.
  controller.keyPressed("q", Qt::Key_Q, Qt::NoModifier);
  EXPECT_FALSE(controller.isShiftPressed());
}

// Links that no rule decided wait in the picker in turn: each choice opens the offered link and
// offers the next, by key or by click, and the last choice leaves nothing offered.
TEST(PickerControllerTest, EachChoiceOpensTheOfferedLinkAndOffersTheNext) {
  UiWorld world(kThree, freshDatabase());
  for (const char* link : {"https://a.test/", "https://b.test/", "https://c.test/"}) {
    world.appState.offerLink(link);
  }
  // Built after the links are queued, so it has to work with a queue that was there before it.
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  ASSERT_EQ(world.appState.url(), "https://a.test/");
  // The count includes the link being offered, not just those waiting behind it.
  ASSERT_EQ(world.appState.offeredLinkCount(), 3u);

  controller.keyPressed("c", Qt::Key_C, Qt::NoModifier);
  EXPECT_EQ(world.appState.url(), "https://b.test/");
  // A click between two key presses shows that both ways of choosing advance the same queue.
  controller.openBrowser(0);
  EXPECT_EQ(world.appState.url(), "https://c.test/");
  controller.keyPressed("f", Qt::Key_F, Qt::NoModifier);
  EXPECT_FALSE(world.appState.url());
  EXPECT_EQ(world.appState.offeredLinkCount(), 0u);

  ASSERT_EQ(world.workspace.launches.size(), 3u);
  // In the order of the choices, so a launch with the right browser but the wrong link from the
  // queue fails too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"chromium.desktop", "https://a.test/"},
      {"firefox-esr.desktop", "https://b.test/"},
      {"firefox-esr.desktop", "https://c.test/"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(world.workspace.launches[i].entry.filename(), expected[i].first) << i;
    EXPECT_EQ(world.workspace.launches[i].links, std::vector<std::string>{expected[i].second});
  }
}

// Closing the picker, by the window manager's close or by Escape, is the user's answer for every
// link it offers: each is given up with a log line, nothing starts, and the process may end.
// Escape before a link is offered does nothing; the window manager's close still ends the
// process, unless a link is being routed.
TEST(PickerControllerTest, ClosingThePickerGivesUpEveryOfferedLink) {
  const std::vector<std::string> queue = {"https://a.test/", "https://b.test/x", "https://c.test/"};
  // The two ways of closing are wrapped to the same signature so that one table can run both. They
  // differ in a single expectation: with nothing offered, Escape must not ask for the process to
  // end.
  const auto windowManager = [](PickerController& controller) { controller.closePicker(); };
  const auto escape = [](PickerController& controller) {
    controller.keyPressed(QString(QChar(0x1b)), Qt::Key_Escape, Qt::NoModifier);
  };
  const struct {
    const char* label;
    std::function<void(PickerController&)> close;
    std::vector<std::string> offered;
    // Counted for the whole close and not per link: giving up a queue of three still asks for one
    // termination.
    int terminations;
  } cases[] = {
      {"window manager, one link", windowManager, {"https://a.test/"}, 1},
      {"window manager, a queue", windowManager, queue, 1},
      {"window manager, nothing offered yet", windowManager, {}, 1},
      {"Escape, one link", escape, {"https://a.test/"}, 1},
      {"Escape, a queue", escape, queue, 1},
      {"Escape, nothing offered yet", escape, {}, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    UiWorld world(kThree, freshDatabase());
    for (const std::string& link : test.offered) world.appState.offerLink(link);
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
    // Must exist before the picker is closed, as the lines checked below are logged during that
    // call.
    SharedLogCapture log;
    test.close(controller);

    // One line per link in the order offered. With nothing offered the list stays empty, and the
    // comparison then demands that no notice was logged at all.
    std::vector<std::string> expected;
    for (const std::string& link : test.offered) {
      expected.push_back("The user closed the picker: not opening " + link);
    }
    EXPECT_EQ(log.messages("NOTICE"), expected);
    EXPECT_FALSE(world.appState.url());
    EXPECT_EQ(world.appState.offeredLinkCount(), 0u);
    EXPECT_TRUE(world.workspace.launches.empty());
    EXPECT_EQ(world.workspace.terminations, test.terminations);
  }
}

// A browser that cannot be started loses no link: the picker keeps offering it, says why, and
// another pick opens it; the next link starts without the message.
TEST(PickerControllerTest, AFailedLaunchKeepsTheLinkOfferedWithTheReason) {
  struct Case {
    const char* label;
    std::function<void(PickerController&)> pick;
  };
  // Both picks aim at chromium, by its shortcut and by its row in kThree, so the messages expected
  // below are the same for either.
  const Case cases[] = {
      {"key", [](PickerController& c) { c.keyPressed("c", Qt::Key_C, Qt::NoModifier); }},
      {"click", [](PickerController& c) { c.openBrowser(1); }}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    UiWorld world(kThree, freshDatabase());
    world.appState.offerLink("https://a.test/");
    world.appState.offerLink("https://b.test/");
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
    // Counts the signals so that a failure reported twice is noticed, not just one that is
    // missing.
    int changes = 0;
    QObject::connect(&controller, &PickerController::launchErrorChanged, [&] { ++changes; });
    // Makes the launches that follow fail with this reason. The picker and the log each put their
    // own words in front of it, which is why the two texts below differ.
    world.workspace.launchError = "the program /usr/bin/chromium cannot be run";
    SharedLogCapture log;

    item.pick(controller);
    EXPECT_EQ(world.appState.url(), "https://a.test/");
    // Still two: the failed attempt must neither drop the first link nor move on to the second.
    EXPECT_EQ(world.appState.offeredLinkCount(), 2u);
    EXPECT_EQ(world.workspace.terminations, 0);
    EXPECT_EQ(controller.launchError().toStdString(),
              "Cannot start chromium: the program /usr/bin/chromium cannot be run");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{
                  "Cannot open the link: the program /usr/bin/chromium cannot be run"});

    // From here launches succeed again. The same link is picked with another browser, which must
    // also clear the message left by the failure.
    world.workspace.launchError.reset();
    controller.keyPressed("f", Qt::Key_F, Qt::NoModifier);
    EXPECT_EQ(world.appState.url(), "https://b.test/");
    EXPECT_TRUE(controller.launchError().isEmpty());
    // Expected although the second link is still offered: the successful launch asks for the
    // process to end, and the workspace here just counts the request.
    EXPECT_EQ(world.workspace.terminations, 1);
    // The failed attempt is recorded as well, so the launch that worked is the second entry.
    ASSERT_EQ(world.workspace.launches.size(), 2u);
    EXPECT_EQ(world.workspace.launches[1].entry.filename(), "firefox-esr.desktop");
    EXPECT_EQ(world.workspace.launches[1].links, std::vector<std::string>{"https://a.test/"});
  }
}

// Return, Enter and Space on the focused browser open it; with Shift they pin it first, as its
// shortcut does. A browser without a shortcut is reached this way too.
TEST(PickerControllerTest, FocusedBrowserChosenFromTheKeyboard) {
  // The hidden chromium takes no row, so row 0 is firefox-esr, row 1 is vivaldi, and row 2 does
  // not exist although the list has three browsers.
  const std::vector<Browser> browsers = {makeBrowser("firefox-esr", "f"),
                                         makeBrowser("chromium", "c", true),
                                         makeBrowser("vivaldi", std::nullopt)};
  const struct {
    const char* label;
    int row;
    int modifiers;
    std::optional<std::string> opened;
    // The pin expected afterwards; kEarlierPin means that it was left alone. The row that does not
    // exist keeps it even with Shift, unlike a Shift key press that matches no shortcut, which
    // removes the pin.
    std::optional<std::string> pinned;
  } cases[] = {
      {"no shortcut, plain", 1, Qt::NoModifier, "vivaldi", kEarlierPin},
      {"no shortcut, Shift pins", 1, Qt::ShiftModifier, "vivaldi", "vivaldi"},
      {"first row with Shift", 0, Qt::ShiftModifier, "firefox-esr", "firefox-esr"},
      {"no such row", 2, Qt::ShiftModifier, std::nullopt, kEarlierPin},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    UiWorld world(browsers, freshDatabase());
    world.storage.setPinnedBrowser(std::string(kEarlierPin));
    world.appState.setUrl(std::string(kLink));
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage);

    controller.chooseBrowser(test.row, test.modifiers);

    if (test.opened) {
      ASSERT_EQ(world.workspace.launches.size(), 1u);
      EXPECT_EQ(world.workspace.launches[0].entry.filename(), *test.opened + ".desktop");
      EXPECT_EQ(world.workspace.launches[0].links, std::vector<std::string>{kLink});
    } else {
      EXPECT_TRUE(world.workspace.launches.empty());
    }
    EXPECT_EQ(world.storage.pinnedBrowser(), test.pinned);
    // The seeded pin has no time, so a time must be present exactly in the rows where the pin
    // changed. The comparison is by text, since pinned holds a string.
    EXPECT_EQ(world.storage.lastPinnedTime().has_value(), test.pinned != kEarlierPin);
  }
}

TEST(PickerControllerTest, ClickOpensWithoutPinningEvenWithShift) {
  const std::vector<Browser> browsers = {makeBrowser("firefox-esr", "f"),
                                         makeBrowser("chromium", "c", true),
                                         makeBrowser("vivaldi", "v")};
  UiWorld world(browsers, freshDatabase());
  world.storage.setPinnedBrowser(std::string(kEarlierPin));
  world.appState.setUrl(std::string(kLink));
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  // Pressing Shift by itself, with a link offered, must not count as a key that matches nothing:
  // the earlier pin is still expected at the end.
  controller.keyPressed(QString(), Qt::Key_Shift, Qt::ShiftModifier);
  ASSERT_TRUE(controller.isShiftPressed());

  // Row 1 of the strip is vivaldi: the hidden browser has no row.
  controller.openBrowser(1);

  ASSERT_EQ(world.workspace.launches.size(), 1u);
  EXPECT_EQ(world.workspace.launches[0].entry.filename(), "vivaldi.desktop");
  EXPECT_EQ(world.workspace.launches[0].links, std::vector<std::string>{kLink});
  EXPECT_EQ(world.workspace.terminations, 1);
  EXPECT_EQ(world.storage.pinnedBrowser(), std::optional<std::string>(kEarlierPin));
  EXPECT_FALSE(world.storage.lastPinnedTime().has_value());
}

// The browser a key or click starts gets a token made for that input event, never one left
// waiting (the picker's own was spent on its window). The offscreen platform makes none.
TEST(PickerControllerTest, BrowserGetsNoTokenButOneMadeForTheInput) {
  const struct {
    const char* name;
    std::function<void(PickerController&)> pick;
  } cases[] = {
      {"key", [](PickerController& c) { c.keyPressed("c", Qt::Key_C, Qt::NoModifier); }},
      {"click", [](PickerController& c) { c.openBrowser(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiWorld world(kThree, freshDatabase());
    world.appState.setUrl(std::string(kLink));
    // Declared before the controller, which is given a pointer to it, so it is destroyed after it.
    RecordingStartupTokens tokens;
    // Plants a token from before the input. If it were passed on, it would turn up in handedOn
    // instead of the empty value expected.
    tokens.waiting = xdg::StartupToken{xdg::StartupToken::Kind::wayland, "left-waiting"};
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage,
                                &tokens);
    c.pick(controller);
    ASSERT_EQ(world.workspace.launches.size(), 1u);
    EXPECT_EQ(world.workspace.launches[0].entry.filename(), "chromium.desktop");
    ASSERT_EQ(tokens.handedOn.size(), 1u);
    // One handover is recorded for the launch, but it carries no token.
    EXPECT_EQ(tokens.handedOn[0], std::nullopt);
    // The waiting token must be gone as well, so that a later launch cannot pick it up.
    EXPECT_EQ(tokens.waiting, std::nullopt);
  }
}

TEST(PickerControllerTest, ClickDoesNothingWithoutLinkOrRow) {
  UiWorld world(kThree, freshDatabase());
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  // Row 0 exists, so the missing link alone has to stop this click.
  controller.openBrowser(0);
  EXPECT_TRUE(world.workspace.launches.empty());

  world.appState.setUrl(std::string(kLink));
  // With the link present the row is what is wrong: 3 is one past the last of three browsers, and
  // -1 lies before the first.
  controller.openBrowser(3);
  controller.openBrowser(-1);
  EXPECT_TRUE(world.workspace.launches.empty());
  EXPECT_EQ(world.workspace.terminations, 0);
}

TEST(PickerControllerTest, StripShowsAvailableBrowsersThatAreNotHidden) {
  const std::vector<Browser> browsers = {
      makeBrowser("firefox-esr", "f"), makeBrowser("chromium", "c", true),
      makeBrowser("vivaldi", std::nullopt), makeBrowser("not-installed", "n")};
  UiWorld world(browsers, freshDatabase());
  // Done before the controller is built, so its first reading of the list already leaves this
  // browser out. Of the four, two remain: chromium is hidden and this one is not available.
  world.workspace.uninstall("not-installed");
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  // Taken once and used again after the list is refreshed, so the controller has to update this
  // same model and not replace it with another.
  BrowserListModel& model = *controller.browsers();

  ASSERT_EQ(model.rowCount(), 2);
  const auto value = [&model](int row, int role) {
    return model.data(model.index(row), role).toString();
  };
  EXPECT_EQ(value(0, BrowserListModel::NameRole), "firefox-esr");
  EXPECT_EQ(value(0, BrowserListModel::ShortcutRole), "f");
  EXPECT_EQ(value(1, BrowserListModel::NameRole), "vivaldi");
  // A browser without a shortcut must give an empty string here, not some placeholder text.
  EXPECT_EQ(value(1, BrowserListModel::ShortcutRole), "");
  EXPECT_EQ(value(1, BrowserListModel::IconSourceRole), "image://browsericon/vivaldi");

  // The list is read afresh when the link arrives: a browser gone since is no longer shown.
  world.workspace.uninstall("firefox-esr");
  world.appState.setUrl(std::string(kLink));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(value(0, BrowserListModel::NameRole), "vivaldi");
}

// The character comes from the text unless Control is held, when it is worked out from the key.
// Control+Q types the control code 0x11, so Key_Q gives "q", or "Q" with Shift, and Control+5
// gives "5" although its text is empty. Escape also types a control code, but without Control it
// is kept as it is.
TEST(PickerControllerTest, KeyCharacter) {
  struct Case {
    const char* label;
    QString text;
    int key;
    int modifiers;
    QString expected;
  };
  // The row outside the basic plane needs two UTF-16 units for one character, so taking just the
  // first QChar of the text would cut it in half. In its literal the x is no hexadecimal digit and
  // so ends the escape before it; a letter from a to f there would be read as part of the escape.
  const Case cases[] = {
      {"plain text", "a", Qt::Key_A, Qt::NoModifier, "a"},
      {"first of several", "ab", Qt::Key_A, Qt::NoModifier, "a"},
      {"outside the basic plane", QString::fromUtf8("\xF0\x9F\x98\x80x"), 0, Qt::NoModifier,
       QString::fromUtf8("\xF0\x9F\x98\x80")},
      {"Control with a letter", QString(QChar(0x11)), Qt::Key_Q, Qt::ControlModifier, "q"},
      {"Control and Shift with a letter", QString(QChar(0x11)), Qt::Key_Q,
       Qt::ControlModifier | Qt::ShiftModifier, "Q"},
      {"Control with a digit", QString(), Qt::Key_5, Qt::ControlModifier, "5"},
      {"Escape gives its own character", QString(QChar(0x1b)), Qt::Key_Escape, Qt::NoModifier,
       QString(QChar(0x1b))},
      {"no text", QString(), Qt::Key_F1, Qt::NoModifier, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(PickerController::keyCharacter(test.text, test.key, test.modifiers), test.expected);
  }
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// Alt with a shortcut, or with Return on the focused browser, opens the link privately, with the
// option of the browser's family.
TEST(PickerControllerTest, AltOpensAPrivateWindow) {
  struct Case {
    const char* label;
    // Kept as Qt's flag type so that Shift can be tested with a mask below; it becomes an int just
    // before the calls.
    Qt::KeyboardModifiers modifiers;
    bool chosenFromFocus;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"Alt with the shortcut", Qt::AltModifier, false, {"--incognito"}},
      {"Alt and Shift: pinned, and private",
       Qt::AltModifier | Qt::ShiftModifier,
       false,
       {"--incognito"}},
      {"the shortcut alone", Qt::NoModifier, false, {}},
      {"Alt with Return on the focused browser", Qt::AltModifier, true, {"--incognito"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    UiWorld world({makeBrowser("chromium", "c")}, freshDatabase());
    // The private option depends on the family, so it has to be set before the launch for
    // --incognito to be expected.
    world.workspace.families["chromium"] = BrowserFamily::chromium;
    world.appState.setUrl(std::string(kLink));
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
    const int modifiers = static_cast<int>(test.modifiers.toInt());
    if (test.chosenFromFocus) {
      controller.chooseBrowser(0, modifiers);
    } else {
      // The text follows the modifiers as a keyboard would have it, a capital with Shift, so this
      // also shows that Alt works together with the matching of case.
      controller.keyPressed((test.modifiers & Qt::ShiftModifier) ? "C" : "c", Qt::Key_C, modifiers);
    }
    ASSERT_EQ(world.workspace.launches.size(), 1u);
    EXPECT_EQ(world.workspace.launches[0].arguments, test.arguments);
  }
}

// Control with a shortcut, Control with Return on the focused browser, and the pin on a hovered
// icon each open the link and remember its host for that entry in the user's file, through the
// writer; what came of it is said in the picker and in a notification, and the link opens
// whatever came of it.
TEST(PickerControllerTest, RememberingAddsTheHostToTheEntryAndOpensTheLink) {
  // The layout matters to the test. The first entry already has a domain and a trailing comment,
  // which must survive unchanged; the second is last in the file and has no domains line, so an
  // added one lands at the very end.
  constexpr const char* kFile =
      "# mine\n"
      "[[browsers]]\n"
      "name = \"firefox-esr\"\n"
      "shortcut = \"f\"\n"
      "domains = [\"claimed.test\"]   # work\n"
      "\n"
      "[[browsers]]\n"
      "name = \"chromium\"\n"
      "shortcut = \"h\"\n";
  // The last key has no value, which is not valid TOML. The file must then be left byte for byte
  // as it was.
  constexpr const char* kBroken = "[[browsers]]\nname = \"chromium\"\nshortcut = \n";
  enum class Gesture { controlShortcut, controlReturn, pointer };
  struct Case {
    const char* label;
    Gesture gesture;
    const char* link;
    const char* file;
    /// The file afterwards; as before when nothing is added.
    std::string expected;
    // A fragment, not the whole message: it is searched for in the picker's notice, in the
    // notification and in the log line, so all three have to contain it.
    const char* said;
  };
  // Works as plain concatenation because chromium's entry ends the file; an entry added after it
  // in kFile would move the place of the new line.
  const std::string added = std::string(kFile) + "domains = [\"docs.example.org\"]\n";
  // The refused rows have their input as the expected file. In the first of them the host is a
  // subdomain of claimed.test, which firefox-esr's entry already covers, so the link's host need
  // not equal a listed domain to be taken.
  const Case cases[] = {
      {"Control with the shortcut", Gesture::controlShortcut, "https://docs.example.org/a?b=1",
       kFile, added, "Added \"docs.example.org\" to the domains of chromium"},
      {"Control with Return on the focused browser", Gesture::controlReturn,
       "https://docs.example.org/a", kFile, added, "Added \"docs.example.org\""},
      {"the pin on the icon", Gesture::pointer, "https://docs.example.org/", kFile, added,
       "Added \"docs.example.org\""},
      {"a host an earlier entry takes", Gesture::controlShortcut, "https://www.claimed.test/",
       kFile, kFile, "go to firefox-esr by its domain \"claimed.test\""},
      {"an address is no site", Gesture::controlShortcut, "http://192.0.2.7/admin", kFile, kFile,
       "is not remembered"},
      {"a file that does not parse", Gesture::pointer, "https://docs.example.org/", kBroken,
       kBroken, "Nothing was remembered: "},
  };
  const auto configFile = ConfigLoader::configFilePath();
  std::filesystem::create_directories(configFile.parent_path());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    {
      // The block closes the stream, which writes its buffer out before the controller can read
      // the file. Truncating drops what the previous row left there.
      std::ofstream out(configFile, std::ios::binary | std::ios::trunc);
      out << test.file;
    }
    // Names and order follow the entries in kFile, so row 1 is chromium. Its shortcut is "h"
    // because Control+C copies the link and could not be used to remember a browser.
    UiWorld world({makeBrowser("firefox-esr", "f"), makeBrowser("chromium", "h")}, freshDatabase());
    world.appState.setUrl(std::string(test.link));
    // The last argument is the writer that remembering goes through; the tests that do not
    // remember anything leave it out. No startup tokens are passed.
    PickerController controller(world.appState, world.workspace, world.workspace, world.storage,
                                nullptr, &world.workspace);
    SharedLogCapture log;
    switch (test.gesture) {
      case Gesture::controlShortcut:
        // With Control held the text is a control code, 0x08 for H, the eighth letter, so the
        // shortcut has to be found from the key.
        controller.keyPressed(QString(QChar(0x08)), Qt::Key_H, Qt::ControlModifier);
        break;
      case Gesture::controlReturn:
        controller.chooseBrowser(1, Qt::ControlModifier);
        break;
      case Gesture::pointer:
        controller.rememberBrowser(1);
        break;
    }

    // Read in binary and compared whole, so a changed comment, space or line ending in the user's
    // file fails the test.
    std::ifstream in(configFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), test.expected);
    // Checked for the refused rows too: failing to remember the host must not keep the link from
    // opening.
    ASSERT_EQ(world.workspace.launches.size(), 1u);
    EXPECT_EQ(world.workspace.launches[0].entry.filename(), "chromium.desktop");
    EXPECT_EQ(world.workspace.launches[0].links, std::vector<std::string>{test.link});
    EXPECT_NE(controller.notice().toStdString().find(test.said), std::string::npos)
        << controller.notice().toStdString();
    ASSERT_EQ(world.workspace.notifications.size(), 1u);
    EXPECT_NE(world.workspace.notifications[0].find(test.said), std::string::npos)
        << world.workspace.notifications[0];
    // Derived by comparing the texts: where the file is expected to change the outcome is logged
    // as a notice, otherwise as a warning. The claimed host, for example, expects kFile back and
    // so a warning.
    const bool wasAdded = test.expected != test.file;
    const auto lines = log.messages(wasAdded ? "NOTICE" : "WARNING");
    // Other lines at the same level are allowed; one has to carry both the prefix and the
    // fragment.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("remember: ") && line.find(test.said) != std::string::npos;
    })) << "no log line says it";
  }
  // The path is the one ConfigLoader gives out and not one made for this test, so a file left
  // there could be read by later tests in the same home.
  std::filesystem::remove(configFile);
}

// Control+C puts the offered link on the clipboard and gives it up as chosen, even where a
// browser's shortcut is "c": the next waiting link is offered, and nothing starts.
TEST(PickerControllerTest, ControlCCopiesTheLinkAndOffersTheNext) {
  // chromium has the shortcut "c" in this list, so a Control+C taken as a shortcut would show up
  // as a launch.
  UiWorld world(kThree, freshDatabase());
  world.appState.offerLink("https://a.test/one?x=1");
  world.appState.offerLink("https://b.test/");
  PickerController controller(world.appState, world.workspace, world.workspace, world.storage);
  SharedLogCapture log;

  // The text is again a control code, 0x03 for C, the third letter.
  controller.keyPressed(QString(QChar(0x03)), Qt::Key_C, Qt::ControlModifier);

  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.test/one?x=1"));
  EXPECT_TRUE(world.workspace.launches.empty());
  // Copying uses up the link just as opening it does, so the second one is now offered.
  EXPECT_EQ(world.appState.url(), "https://b.test/");
  EXPECT_EQ(log.messages("NOTICE"),
            std::vector<std::string>{
                "The user copied the link from the picker: not opening https://a.test/one?x=1"});
}

}  // namespace
}  // namespace corvane::testing
