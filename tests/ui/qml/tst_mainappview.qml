import QtQuick
import QtTest
import Corvane.Ui
import Corvane.UiTest

// The main view: header texts and the default-browser warning card.
Item {
    id: root

    width: 450
    height: 600

    Component {
        id: viewComponent

        MainAppView {}
    }

    TestCase {
        name: "MainAppView"
        when: windowShown

        function findByName(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findByName(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_warningCardWhileNotDefault() {
            Fixture.setDefaultBrowser("firefox-esr")
            const view = createTemporaryObject(viewComponent, root)
            const card = findByName(view, "warningCard")
            verify(card.visible)
            // At the bottom of the 600-point frame, 20 above its edge.
            compare(card.y + card.height, 600 - 20)

            mouseClick(findByName(view, "makeDefaultButton"))
            verify(!card.visible, "made default: the card goes at once")
        }

        function test_noWarningCardWhenDefault() {
            Fixture.setDefaultBrowser("org.corvane.corvane-app")
            const view = createTemporaryObject(viewComponent, root)
            verify(!findByName(view, "warningCard").visible)
        }

        // Tab walks through every button in reading order, each shows its focus, and Space or
        // Enter presses the one in focus.
        function test_keyboardReachesAndPressesEveryButton() {
            Fixture.setDefaultBrowser("firefox-esr")
            const view = createTemporaryObject(viewComponent, root)
            view.forceActiveFocus()
            const order = ["copyConfigButton", "editConfigButton", "copyLogButton", "openLogButton", "settingsButton",
                           "makeDefaultButton"]
            for (const name of order) {
                keyClick(Qt.Key_Tab)
                const button = findByName(view, name)
                verify(button.activeFocus, name + " has the focus after Tab")
                const ring = findByName(button, "focusRing")
                verify(name === "makeDefaultButton" ? button.border.width > 0 : ring.visible,
                       name + " shows its focus")
                verify(button.Accessible.name.length > 0, name + " has an accessible name")
            }
            keyClick(Qt.Key_Space)
            verify(!findByName(view, "warningCard").visible, "Space pressed the focused button")
        }

        // The settings open in a window of their own, loaded only then; closed, it is unloaded.
        function test_settingsButtonOpensTheSettingsWindow() {
            const view = createTemporaryObject(viewComponent, root)
            const loader = findByName(view, "settingsLoader")
            verify(!loader.active, "not loaded before it is asked for")
            mouseClick(findByName(view, "settingsButton"))
            verify(loader.item)
            compare(loader.item.objectName, "settingsWindow")
            verify(loader.item.visible)
            loader.item.close()
            tryVerify(() => !loader.active)
        }

        // A file that will not open says why in the window, under the buttons.
        function test_aFileThatWillNotOpenSaysWhy() {
            const view = createTemporaryObject(viewComponent, root)
            const message = findByName(view, "openError")
            verify(!message.visible, "nothing to say before a failure")
            Fixture.setOpenWithDefaultError("No application is registered as handling this file")
            mouseClick(findByName(view, "openLogButton"))
            verify(message.visible)
            verify(message.text.startsWith("Cannot open the log " + Fixture.home() + "/.corvane.log: "),
                   message.text)
            const button = findByName(view, "openLogButton")
            waitForRendering(view)
            verify(message.mapToItem(view, 0, 0).y > button.mapToItem(view, 0, 0).y + button.height - 1,
                   "under the buttons")
            verify(message.mapToItem(view, 0, 0).x + message.width <= view.width, "inside the window")
            Fixture.setOpenWithDefaultError("")
            compare(message.Accessible.role, Accessible.AlertMessage)
            compare(message.Accessible.name, message.text)
        }

        // Every text on screen is in the accessibility tree, by the text it shows.
        function test_textsAreInTheTree_data() {
            return [
                { tag: "title", name: "titleText", role: Accessible.Heading },
                { tag: "version", name: "versionText", role: Accessible.StaticText },
                { tag: "web site", name: "webSiteText", role: Accessible.StaticText },
                { tag: "warning", name: "warningText", role: Accessible.StaticText },
                { tag: "explanation", name: "warningExplanation", role: Accessible.StaticText }
            ]
        }

        function test_textsAreInTheTree(data) {
            Fixture.setDefaultBrowser("firefox-esr")
            const view = createTemporaryObject(viewComponent, root)
            const text = findByName(view, data.name)
            verify(text.visible)
            verify(text.text.length > 0)
            compare(text.Accessible.role, data.role)
            compare(text.Accessible.name, text.text)
        }

        // An action that changes nothing else on screen says what it did, in a status text
        // that is also an alert to assistive technology.
        function test_actionsSayWhatTheyDid_data() {
            return [
                { tag: "copy config path", button: "copyConfigButton",
                  status: "Config path copied" },
                { tag: "copy log path", button: "copyLogButton", status: "Log path copied" },
                { tag: "make default", button: "makeDefaultButton",
                  status: "Corvane is now the default browser" }
            ]
        }

        function test_actionsSayWhatTheyDid(data) {
            Fixture.setDefaultBrowser("firefox-esr")
            const view = createTemporaryObject(viewComponent, root)
            const status = findByName(view, "statusText")
            verify(!status.visible, "nothing to say before an action")
            mouseClick(findByName(view, data.button))
            verify(status.visible)
            compare(status.text, data.status)
            compare(status.Accessible.role, Accessible.AlertMessage)
            compare(status.Accessible.name, data.status)
            // Between the buttons' card and the warning's, on no other text.
            const top = findByName(view, "topCard")
            verify(status.y >= top.y + top.height, "below the buttons")
            const warning = findByName(view, "warningCard")
            verify(!warning.visible || status.y + status.height <= warning.y, "above the warning")
        }

        // The pulse plays a few times and stops: nothing keeps redrawing an untouched window.
        function test_pulseStops() {
            const view = createTemporaryObject(viewComponent, root)
            const button = findByName(view, "editConfigButton")
            tryVerify(() => button.animating, 2000, "the pulse plays")
            tryVerify(() => !button.animating, 10000, "and then rests")
            compare(button.scale, 1.0)
            mouseMove(button)
            verify(button.animating, "the pointer plays it again")
        }

        function test_headerShowsTheVersion() {
            const view = createTemporaryObject(viewComponent, root)
            compare(findByName(view, "versionText").text, MainWindowController.versionText)
            verify(/^\d+\.\d+\.\d+ - \S+$/.test(MainWindowController.versionText),
                   MainWindowController.versionText)
            tryCompare(view, "opacity", 1, 2000)
        }

        // The history's latest links are listed, each with where it went and why; "Open in…"
        // sends one again to another browser, and the list shows that too.
        function test_recentLinksOpenAgainElsewhere() {
            Fixture.reset()
            Fixture.setBrowsers([{ name: "firefox-esr" }, { name: "chromium" }])
            Fixture.addHistory("https://docs.example.org/page", "firefox-esr", "domain")
            Fixture.addHistory("https://news.example.org/", "chromium", "picker")
            const view = createTemporaryObject(viewComponent, root)
            const card = findByName(view, "recentLinks")
            verify(card, "the card is there with links to list")
            const first = findByName(card, "recentLink_2")
            verify(first, "the newest first")
            const openIn = findByName(findByName(card, "recentLink_1"), "openIn")
            compare(openIn.model, ["firefox-esr", "chromium"])
            openIn.activated(1)
            compare(Fixture.launched(), ["chromium"])
            compare(Fixture.launchedLinks(), ["https://docs.example.org/page"])
            tryVerify(() => findByName(card, "recentLink_3") !== null, 2000,
                      "the link opened again is listed")
            compare(findByName(card, "recentStatus").text, "Opened in chromium")
            Fixture.clearHistory()
        }
    }
}
