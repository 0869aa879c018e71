import QtQuick
import Corvane.Ui

// One card of the settings window: a heading and what it holds, on the main window's card
// background.
Rectangle {
    id: section

    property alias title: heading.text
    default property alias content: body.data

    implicitHeight: body.implicitHeight + heading.implicitHeight + 40
    radius: 12
    color: CorvaneColors.cardBackground

    Text {
        id: heading

        x: 20
        y: 14
        Accessible.role: Accessible.Heading
        Accessible.name: text
        font.pixelSize: 18
        font.bold: true
        color: CorvaneColors.accent
    }

    Column {
        id: body

        x: 20
        y: heading.y + heading.implicitHeight + 10
        width: section.width - 40
        spacing: 8
    }
}
