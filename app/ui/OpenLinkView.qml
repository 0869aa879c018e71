import QtQuick
import Corvane.Ui

// The picker: the strip of browsers, blurred under a busy indicator while the link is still
// being routed, sharp and usable once it is offered.
Item {
    id: root

    readonly property bool pending: !AppState.hasLink

    objectName: "openLinkView"
    implicitWidth: strip.implicitWidth
    implicitHeight: strip.implicitHeight
    clip: true
    focus: true
    // The fade in starts from a visible opacity: from 0 the window's first frames (before the
    // animation's first tick, some 20 ms) would show an empty box.
    opacity: 0.3

    BrowsersListView {
        id: strip

        anchors.fill: parent
        blurred: root.pending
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
