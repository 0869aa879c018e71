import QtQuick
import Corvane.Ui

// The one window: the picker while a link is being opened, the main view otherwise. It takes
// the size of what it shows and cannot be resized; for a link it loses its frame.
Window {
    id: window

    objectName: "contentWindow"
    title: AppState.windowTitle
    visible: false
    color: CorvaneColors.windowBackground
    flags: AppState.windowFlags

    readonly property size contentSize: content.item
        ? Qt.size(content.item.implicitWidth, content.item.implicitHeight) : Qt.size(0, 0)

    // Fixed to the content's size; the limits are opened first so that the window can shrink.
    function fitContent() {
        minimumWidth = 0
        minimumHeight = 0
        maximumWidth = 16777215
        maximumHeight = 16777215
        width = contentSize.width
        height = contentSize.height
        minimumWidth = contentSize.width
        maximumWidth = contentSize.width
        minimumHeight = contentSize.height
        maximumHeight = contentSize.height
    }

    onContentSizeChanged: fitContent()

    // Closed by the window manager (Alt+F4) while it shows the picker: the user's answer for
    // the links it offers. Hidden rather than closed, so that a link still being routed keeps
    // the process, and its window if no rule decides it.
    onClosing: close => {
        if (!AppState.openingLink)
            return
        close.accepted = false
        window.visible = false
        PickerController.closePicker()
    }

    onActiveChanged: {
        // A Shift released in another window never reaches this one.
        if (!active)
            PickerController.isShiftPressed = false
    }

    Loader {
        id: content

        objectName: "content"
        anchors.fill: parent
        focus: true
        // By name, so that the picker's start does not load the main view's types too.
        source: AppState.openingLink ? "OpenLinkView.qml" : "MainAppView.qml"
    }

    Connections {
        target: AppState

        // A window with no link left shows nothing to choose: the process stays only for
        // something else (a link still routed shows it again, a copied link hides it).
        function onUrlChanged() {
            if (AppState.hasLink)
                WindowManager.showWindows()
        }
    }

    Component.onCompleted: {
        fitContent()
        WindowManager.showWindows()
    }
}
