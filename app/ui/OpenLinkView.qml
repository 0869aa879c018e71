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
    // What "remember" did, for a moment, while another link waits for a choice.
    readonly property bool noticed: PickerController.notice !== ""

    objectName: "openLinkView"
    implicitWidth: strip.implicitWidth
    implicitHeight: header.height + strip.implicitHeight
                    + (failed ? launchError.implicitHeight + 6 : 0)
                    + (noticed ? notice.implicitHeight + 6 : 0)
                    + (queued ? queuePosition.implicitHeight + 6 : 0)
    clip: true
    focus: true
    // The fade in starts from a visible opacity: from 0 the window's first frames (before the
    // animation's first tick, some 20 ms) would show an empty box.
    opacity: 0.3

    // What the user chooses for: the host, and under it the whole link shortened in the
    // middle. Its height is kept while the link is routed, so the window does not grow when
    // the link arrives; its texts are made only then.
    Item {
        id: header

        objectName: "linkHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        height: 48

        Loader {
            anchors.fill: parent
            active: !root.pending

            sourceComponent: Item {
                Text {
                    id: hostText

                    objectName: "linkHost"
                    y: 12
                    width: parent.width
                    // A link without a host (mailto:, a file) is shown whole instead.
                    text: AppState.host !== "" ? AppState.host : AppState.url
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    // The face the shortcut letters already loaded.
                    font.bold: true
                    color: CorvaneColors.primaryText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                // Shortened for the eye; a click puts the whole link in a field to select from,
                // and Control+C copies it whole in any case.
                Loader {
                    id: linkLine

                    property bool selecting: false

                    y: hostText.y + hostText.height + 2
                    width: parent.width
                    sourceComponent: selecting ? linkField : linkText
                }

                Component {
                    id: linkText

                    Text {
                        objectName: "linkText"
                        text: AppState.url
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        color: CorvaneColors.secondaryText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: AppState.url

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.IBeamCursor
                            onClicked: linkLine.selecting = true
                        }
                    }
                }

                Component {
                    id: linkField

                    TextInput {
                        objectName: "linkField"
                        text: AppState.url
                        readOnly: true
                        selectByMouse: true
                        clip: true
                        font.pixelSize: 11
                        color: CorvaneColors.primaryText
                        selectionColor: CorvaneColors.withAlpha(CorvaneColors.accent, 0.6)
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("Link")
                        Component.onCompleted: selectAll()
                    }
                }

                Connections {
                    target: AppState

                    // The next link starts shortened again.
                    function onUrlChanged() {
                        linkLine.selecting = false
                    }
                }
            }
        }
    }

    BrowsersListView {
        id: strip

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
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

    // Made only after a "remember", which says what it did here (and in a notification, for
    // the user whose picker has closed).
    Loader {
        id: notice

        anchors.top: launchError.active ? launchError.bottom : strip.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        active: root.noticed

        sourceComponent: Text {
            objectName: "rememberNotice"
            text: PickerController.notice
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: CorvaneColors.secondaryText
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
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
