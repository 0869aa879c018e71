import QtQuick
import Corvane.Ui

// The picker: the strip of browsers, blurred under a busy indicator while the link is still
// being routed, sharp and usable once it is offered. A focus scope: the keyboard focus it gets
// goes on to its first browser.
FocusScope {
    id: root

    readonly property bool pending: !AppState.hasLink
    // More than one link waits for a choice: the user sees which of them this one is.
    readonly property bool queued: AppState.offeredLinkCount > 1

    // The browser picked could not be started: said here, with the link still offered.
    readonly property bool failed: PickerController.launchError !== ""

    objectName: "openLinkView"
    implicitWidth: strip.implicitWidth
    implicitHeight: strip.implicitHeight + (failed ? launchError.implicitHeight + 6 : 0)
                    + (queued ? queuePosition.implicitHeight + 6 : 0)
    clip: true
    focus: true
    // The fade in starts from a visible opacity: from 0 the window's first frames (before the
    // animation's first tick, some 20 ms) would show an empty box.
    opacity: 0.3

    BrowsersListView {
        id: strip

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: implicitHeight
        blurred: root.pending
    }

    // Made only after a failure, so the first frame loads nothing more.
    Loader {
        id: launchError

        anchors.top: strip.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        active: root.failed

        sourceComponent: Text {
            objectName: "launchError"
            text: PickerController.launchError
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: CorvaneColors.orange
        }
    }

    // Made only for a queue, so a single link's first frame loads nothing more.
    Loader {
        id: queuePosition

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 6
        active: root.queued

        sourceComponent: Text {
            objectName: "queuePosition"
            //: The offered link's place among the links waiting for a browser.
            text: qsTr("1 of %1").arg(AppState.offeredLinkCount)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 12
            color: CorvaneColors.secondaryText
        }
    }

    // Built only while a link is still being routed: a link to choose for shows no indicator.
    Loader {
        anchors.fill: parent
        active: root.pending

        sourceComponent: OverlayView {}
    }

    // Keys are seen, never consumed. Those the focused browser takes (Return, Space, the
    // arrows) do not come here.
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
