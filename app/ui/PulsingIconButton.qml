import QtQuick
import Corvane.Ui

// A borderless icon button that pulses gently while `pulsing`, with its caption shown under
// the pointer.
Item {
    id: button

    property alias iconKind: icon.kind
    property string caption
    property bool pulsing: false

    signal clicked

    implicitWidth: 34
    implicitHeight: 34

    Glyph {
        id: icon

        anchors.centerIn: parent
        size: 24
    }

    SequentialAnimation on scale {
        running: button.pulsing
        loops: Animation.Infinite

        NumberAnimation { to: 1.05; duration: 800; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }

    Rectangle {
        visible: mouse.containsMouse && button.caption.length > 0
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
