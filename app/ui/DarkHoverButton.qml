import QtQuick
import Corvane.Ui

// A wide button on a dark rounded plate that darkens under the pointer and shrinks a little
// while pressed. Tab reaches it; Space or Enter presses it.
Item {
    id: button

    property alias text: caption.text
    property alias iconKind: icon.kind
    readonly property bool isHovering: mouse.containsMouse

    signal clicked

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 16
    scale: mouse.pressed ? 0.98 : 1.0
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: caption.text
    // A function, not Accessible.onPressAction: Qt lists a button's press once for its role
    // and again for a handler, and assistive technology then offers both.
    function accessiblePressAction() {
        button.clicked()
    }
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Rectangle {
        // The shadow: larger and darker while hovering.
        x: 0
        y: button.isHovering ? 2 : 1
        width: parent.width
        height: parent.height + (button.isHovering ? 2 : 1)
        radius: 9
        color: Qt.rgba(0, 0, 0, button.isHovering ? 0.2 : 0.1)

        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Rectangle {
        objectName: "plate"
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(0, 0, 0, button.isHovering ? 0.5 : 0.3)

        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Rectangle {
        objectName: "focusRing"
        visible: button.activeFocus
        anchors.fill: parent
        anchors.margins: -2
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: CorvaneColors.accent
    }

    Row {
        id: label

        anchors.centerIn: parent
        spacing: 8

        Glyph {
            id: icon

            anchors.verticalCenter: parent.verticalCenter
            size: 16
        }

        Text {
            id: caption

            anchors.verticalCenter: parent.verticalCenter
            color: CorvaneColors.primaryText
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
