import QtQuick
import Corvane.Ui

// Laid over the strip while the link is still being routed.
Item {
    objectName: "overlayView"

    Rectangle {
        // Keeps the indicator readable over light icons.
        anchors.centerIn: parent
        width: 60
        height: 60
        radius: 30
        color: Qt.rgba(0, 0, 0, 0.45)
    }

    BusyIndicator {
        anchors.centerIn: parent
        scale: 0.9
        running: parent.visible
    }
}
