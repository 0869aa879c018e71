import QtQuick
import Corvane.Ui

// A borderless icon button that pulses gently a few times once `pulsing` turns on, and again
// under the pointer, then rests: an open window that nobody touches draws nothing. Its caption
// shows under the pointer and while it has the keyboard focus.
Item {
    id: button

    property alias iconKind: icon.kind
    property string caption
    property bool pulsing: false
    // Each pulse takes 1.6 s.
    property int pulses: 3
    readonly property bool animating: pulse.running

    signal clicked

    implicitWidth: 34
    implicitHeight: 34
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: button.caption
    // A function, not Accessible.onPressAction, as in DarkHoverButton: one press action.
    function accessiblePressAction() {
        button.clicked()
    }
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Rectangle {
        objectName: "focusRing"
        visible: button.activeFocus
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: CorvaneColors.accent
    }

    Glyph {
        id: icon

        anchors.centerIn: parent
        size: 24
    }

    onPulsingChanged: if (pulsing) pulse.restart()
    Component.onCompleted: if (pulsing) pulse.restart()

    SequentialAnimation on scale {
        id: pulse

        running: false
        loops: button.pulses

        NumberAnimation { to: 1.05; duration: 800; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
        onContainsMouseChanged: if (containsMouse && !pulse.running) pulse.restart()
    }

    Rectangle {
        visible: (mouse.containsMouse || button.activeFocus) && button.caption.length > 0
        z: 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.bottom
        width: tip.implicitWidth + 8
        height: tip.implicitHeight + 8
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.7)

        Text {
            id: tip

            anchors.centerIn: parent
            text: button.caption
            color: "white"
            font.pixelSize: 11
        }
    }
}
