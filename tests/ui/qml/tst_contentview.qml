import QtQuick
import QtTest
import Corvane.Ui
import Corvane.UiTest

// The one window: main view first, the same window turned into the frameless picker when a
// link arrives.
TestCase {
    id: testCase

    name: "ContentView"

    Component {
        id: windowComponent

        ContentView {}
    }

    function test_mainWindowTurnsIntoPicker() {
        Fixture.reset()
        Fixture.setDefaultBrowser("org.corvane.corvane-app")
        Fixture.setBrowsers([{ name: "firefox-esr", shortcut: "f" }, { name: "chromium", shortcut: "c" }])
        Fixture.setOpeningLink(false)
        const window = createTemporaryObject(windowComponent, testCase)
        verify(window)
        tryVerify(() => window.visible, 2000, "showWindows shows the window")

        const content = window.contentItem.children[0]
        compare(content.item.objectName, "mainAppView")
        compare(window.title, "Corvane")
        compare(window.width, 450)
        compare(window.height, 600)
        compare(window.minimumWidth, 450)
        compare(window.maximumWidth, 450)
        compare(window.minimumHeight, 600)
        compare(window.maximumHeight, 600)
        verify(!(window.flags & Qt.FramelessWindowHint))

        Fixture.setOpeningLink(true)
        compare(content.item.objectName, "openLinkView")
        verify(window.flags & Qt.FramelessWindowHint)
        compare(window.width, content.item.implicitWidth)
        compare(window.height, content.item.implicitHeight)
        compare(window.maximumWidth, window.width)
        verify(window.width < 450)

        // The window's title is its name to assistive technology: what the picker is for and
        // which link it chooses for, once there is one.
        compare(window.title, "Corvane")
        Fixture.setUrl("https://example.org/")
        compare(content.item.objectName, "openLinkView")
        verify(window.visible)
        compare(window.title, "Choose a browser for example.org")
        Fixture.offerLink("https://other.test/")
        Fixture.offerLink("mailto:someone@example.org")
        compare(window.title, "Choose a browser for example.org, 1 of 3")
        Fixture.setUrl("mailto:someone@example.org")
        compare(window.title, "Choose a browser for mailto:someone@example.org")
        Fixture.setOpeningLink(false)
        compare(window.title, "Corvane")
    }
}
