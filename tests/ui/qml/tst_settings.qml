import QtQuick
import QtTest
import Corvane.Ui
import Corvane.UiTest

// The settings window's main paths: a setting switched ends up in the file through the writer,
// a shortcut another browser has is refused, a browser moves with the keyboard, a tried link
// says where it goes, and a file that does not parse is shown and left alone.
Item {
    id: root

    width: 720
    height: 1400

    readonly property string config: "# My links\n"
        + "stripTrackingAttributes = false  # I want to see them\n"
        + "\n"
        + "[[browsers]]\n"
        + "name = \"alpha\"\n"
        + "shortcut = \"a\"\n"
        + "domains = [\"alpha.test\"]\n"
        + "\n"
        + "[[browsers]]\n"
        + "name = \"beta\"\n"
        + "shortcut = \"b\"\n"

    Component {
        id: viewComponent

        SettingsView {
            width: 720
            height: 1400
        }
    }

    TestCase {
        name: "SettingsView"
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

        function initTestCase() {
            // Before the window first asks for them: it reads them once.
            Fixture.setInstalledApplications([{ desktopId: "org.example.Mail", name: "Mail App" },
                                              { desktopId: "org.example.Chat", name: "Chat" }])
        }

        function openView(text) {
            Fixture.setBrowsers([{ name: "alpha", displayName: "Alpha Browser" }, { name: "beta" }])
            Fixture.writeConfig(text)
            SettingsController.reload()
            return createTemporaryObject(viewComponent, root)
        }

        function test_aSwitchedSettingIsInTheFileAtOnce() {
            const view = openView(root.config)
            const toggle = findByName(view, "setting_stripTrackingAttributes")
            verify(toggle)
            verify(!toggle.checked)
            compare(toggle.Accessible.name, toggle.text)
            mouseClick(toggle)
            compare(Fixture.configText(),
                    root.config.replace("stripTrackingAttributes = false", "stripTrackingAttributes = true"))
            verify(toggle.checked, "the switch shows what the file holds")
            compare(findByName(view, "statusText").text, "Tracking parameters: saved")

            // And off again with the keyboard.
            toggle.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(Fixture.configText(), root.config)
            verify(!toggle.checked)
        }

        function test_aShortcutAnotherBrowserHasIsRefused() {
            const view = openView(root.config)
            const beta = findByName(view, "browserSettings_beta")
            const field = findByName(beta, "shortcutField")
            compare(field.text, "b")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            const error = findByName(view, "editError")
            verify(error.visible)
            compare(error.text, "a is already the shortcut of Alpha Browser")
            compare(error.Accessible.role, Accessible.AlertMessage)
            compare(field.text, "b", "the field shows the shortcut the file still holds")
            compare(Fixture.configText(), root.config)

            // A free key is taken, and the error goes.
            field.selectAll()
            keyClick(Qt.Key_C)
            keyClick(Qt.Key_Return)
            verify(!error.visible)
            compare(Fixture.configText(), root.config.replace("shortcut = \"b\"", "shortcut = \"c\""))
        }

        function test_altDownMovesTheBrowserInFocus() {
            const view = openView(root.config)
            const alpha = findByName(view, "browserSettings_alpha")
            const field = findByName(alpha, "shortcutField")
            field.forceActiveFocus()
            verify(alpha.holdsFocus, "the browser the keys would move shows it")
            verify(!findByName(view, "browserSettings_beta").holdsFocus)
            keyClick(Qt.Key_Down, Qt.AltModifier)
            const text = Fixture.configText()
            verify(text.indexOf("name = \"beta\"") < text.indexOf("name = \"alpha\""), text)
            verify(field.activeFocus, "the focus moved with the browser")
            compare(findByName(view, "browserSettings_alpha").index, 1)
        }

        function test_aBrowserDraggedByItsHandleMoves() {
            const view = openView(root.config)
            const alpha = findByName(view, "browserSettings_alpha")
            const handle = findByName(alpha, "dragHandle")
            // Down by more than one entry's height, over beta.
            mousePress(handle, 2, 2)
            mouseMove(handle, 2, 2 + alpha.height / 2, 0, Qt.LeftButton)
            mouseMove(handle, 2, 2 + alpha.height + 20, 0, Qt.LeftButton)
            mouseRelease(handle, 2, 2 + alpha.height + 20)
            const text = Fixture.configText()
            verify(text.indexOf("name = \"beta\"") < text.indexOf("name = \"alpha\""), text)
            compare(findByName(view, "browserSettings_alpha").index, 1)
            compare(findByName(view, "browserSettings_alpha").transform[0].y, 0, "back in its place")
        }

        function test_aDomainIsAddedWithReturnAndRemovedWithItsButtonByKeys() {
            const view = openView(root.config)
            const alpha = findByName(view, "browserSettings_alpha")
            const domains = findByName(alpha, "domainsEditor")
            const field = findByName(domains, "addField")
            field.forceActiveFocus()
            for (const c of "news.test")
                keyClick(c)
            keyClick(Qt.Key_Return)
            compare(Fixture.configText(), root.config.replace("[\"alpha.test\"]", "[\"alpha.test\", \"news.test\"]"))
            compare(field.text, "", "the field is ready for the next one")

            const chip = findByName(domains, "item_alpha.test")
            verify(chip)
            const remove = findByName(chip, "remove")
            compare(remove.Accessible.name, "Remove alpha.test from Domains")
            remove.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(Fixture.configText(), root.config.replace("[\"alpha.test\"]", "[\"news.test\"]"))
        }

        function test_anInstalledApplicationIsChosenByName() {
            const view = openView(root.config)
            const apps = findByName(findByName(view, "browserSettings_beta"), "appsEditor")
            const choice = findByName(apps, "choiceBox")
            // By name, in the order of their names.
            compare(choice.count, 2)
            compare(choice.textAt(0), "Chat")
            choice.currentIndex = 1
            const add = findByName(apps, "addChoiceButton")
            // Below the fold: scrolled to, as the keyboard's focus would be.
            view.reveal(add)
            mouseClick(add)
            compare(Fixture.configText(), root.config + "apps = [\"Mail App\"]\n")
        }

        // The keyboard's focus below the fold scrolls the window to it.
        function test_theFocusIsAlwaysInSight() {
            const view = openView(root.config)
            const apps = findByName(findByName(view, "browserSettings_beta"), "appsEditor")
            const add = findByName(apps, "addChoiceButton")
            verify(add.mapToItem(view, 0, 0).y > view.height, "below the fold at first")
            add.forceActiveFocus()
            const y = add.mapToItem(view, 0, 0).y
            verify(y >= 0 && y + add.height <= view.height, "in sight at " + y)
        }

        function test_aLinkTypedSaysWhereItGoes() {
            const view = openView(root.config)
            const field = findByName(view, "trialLinkField")
            field.forceActiveFocus()
            for (const c of "https://alpha.test/x")
                keyClick(c)
            const outcome = findByName(view, "trialOutcome")
            verify(outcome.text.startsWith("Opens in alpha: domain decides"), outcome.text)
            verify(findByName(view, "trialTrace").text.indexOf("https://alpha.test/x") >= 0)
        }

        function test_aFileThatDoesNotParseIsShownAndLeftAlone() {
            const broken = "stripTrackingAttributes = true\n[[browsers]\nname = \"alpha\"\n"
            const view = openView(broken)
            verify(findByName(view, "brokenCard").visible)
            verify(!findByName(view, "generalCard").visible)
            verify(!findByName(view, "browsersCard").visible)
            compare(findByName(view, "brokenPosition").text, "Line 2, column " + SettingsController.brokenColumn)
            verify(SettingsController.brokenColumn > 0)
            verify(findByName(view, "brokenMessage").text.indexOf(":2:") > 0)

            mouseClick(findByName(view, "openInEditorButton"))
            const opened = Fixture.openedWithDefault()
            compare(opened[opened.length - 1], "file://" + SettingsController.configPath)
            compare(Fixture.configText(), broken)
        }
    }
}
