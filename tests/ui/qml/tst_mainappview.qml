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

        function test_headerShowsTheVersion() {
            const view = createTemporaryObject(viewComponent, root)
            compare(findByName(view, "versionText").text, MainWindowController.versionText)
            verify(/^\d+\.\d+\.\d+ - \S+$/.test(MainWindowController.versionText),
                   MainWindowController.versionText)
            tryCompare(view, "opacity", 1, 2000)
        }
    }
}
