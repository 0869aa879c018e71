import QtQuick
import Corvane.Ui

// The main window's small icons, drawn from rectangles in a square of `size`.
Item {
    id: glyph

    // "copy", "document", "edit", "lines" or "warning"
    property string kind
    property color color: CorvaneColors.accent
    property real size: 20
    readonly property real unit: size / 20

    implicitWidth: size
    implicitHeight: size

    // copy: a sheet behind another
    Rectangle {
        visible: glyph.kind === "copy"
        x: 2 * glyph.unit; y: 1 * glyph.unit
        width: 11 * glyph.unit; height: 14 * glyph.unit
        radius: 2 * glyph.unit
        color: "transparent"
        border.color: glyph.color
        border.width: 1.6 * glyph.unit
    }
    Rectangle {
        visible: glyph.kind === "copy"
        x: 7 * glyph.unit; y: 5 * glyph.unit
        width: 11 * glyph.unit; height: 14 * glyph.unit
        radius: 2 * glyph.unit
        color: glyph.color
    }

    // document: a sheet with lines of text
    Rectangle {
        visible: glyph.kind === "document"
        x: 3 * glyph.unit; y: 1 * glyph.unit
        width: 14 * glyph.unit; height: 18 * glyph.unit
        radius: 2 * glyph.unit
        color: "transparent"
        border.color: glyph.color
        border.width: 1.6 * glyph.unit
    }
    Repeater {
        model: glyph.kind === "document" ? 3 : 0

        Rectangle {
            required property int index

            x: 6 * glyph.unit; y: (6 + index * 3.5) * glyph.unit
            width: (index === 2 ? 5 : 8) * glyph.unit; height: 1.6 * glyph.unit
            radius: height / 2
            color: glyph.color
        }
    }

    // edit: a pencil on a filled disc
    Rectangle {
        visible: glyph.kind === "edit"
        anchors.fill: parent
        radius: width / 2
        color: glyph.color

        Rectangle {
            anchors.centerIn: parent
            width: 3 * glyph.unit; height: 11 * glyph.unit
            radius: 1 * glyph.unit
            rotation: 45
            color: "#1E1E22"
        }
    }

    // lines: justified text
    Repeater {
        model: glyph.kind === "lines" ? 4 : 0

        Rectangle {
            required property int index

            x: 1 * glyph.unit; y: (3 + index * 4.3) * glyph.unit
            width: 18 * glyph.unit; height: 2 * glyph.unit
            radius: height / 2
            color: glyph.color
        }
    }

    // warning: an exclamation mark on a filled square
    Rectangle {
        visible: glyph.kind === "warning"
        anchors.fill: parent
        anchors.margins: 2 * glyph.unit
        radius: 3 * glyph.unit
        color: glyph.color

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height * 0.18
            width: 2.2 * glyph.unit; height: parent.height * 0.42
            radius: width / 2
            color: "#1E1E22"
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height * 0.7
            width: 2.4 * glyph.unit; height: width
            radius: width / 2
            color: "#1E1E22"
        }
    }
}
