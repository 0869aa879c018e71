import QtQuick
import Corvane.Ui

// The picker: the strip of browsers, blurred under a busy indicator while the link is still
// being routed, sharp and usable once it is offered.
Item {
    id: root

    readonly property bool pending: !AppState.hasLink
    // Set once the window's first frame is on screen. The icons are decoded from then on, off
    // this thread, while the window fades in: the first frame does not share the processor
    // with the decoding.
    property bool shown: false

    objectName: "openLinkView"
    implicitWidth: strip.implicitWidth
    implicitHeight: strip.implicitHeight
    clip: true
    focus: true
    opacity: 0

    BrowsersListView {
        id: strip

        anchors.fill: parent
        blurred: root.pending
        iconsWanted: root.shown
    }

    Connections {
        target: root.Window.window
        enabled: !root.shown

        function onFrameSwapped() {
            root.shown = true
        }
    }

    // A window that draws no frame yet (not exposed) still gets its icons.
    Timer {
        interval: 150
        running: !root.shown
        onTriggered: root.shown = true
    }

    // Built only while a link is still being routed: a link to choose for shows no indicator.
    Loader {
        anchors.fill: parent
        active: root.pending

        sourceComponent: OverlayView {}
    }

    // Keys are seen, never consumed.
    Keys.onPressed: event => {
        PickerController.keyPressed(event.text, event.key, event.modifiers)
        event.accepted = false
    }
    Keys.onReleased: event => {
        PickerController.keyReleased(event.key, event.modifiers)
        event.accepted = false
    }

    NumberAnimation on opacity {
        to: 1
        duration: 100
        easing.type: Easing.InQuad
    }

    Component.onCompleted: forceActiveFocus()
}
