import QtQuick
import Corvane.Ui

// A spinning ring of dots; drawn with plain rectangles so that the picker's first frame needs
// no controls style.
Item {
    id: indicator

    property bool running: true
    property color color: CorvaneColors.primaryText

    implicitWidth: 44
    implicitHeight: 44

    Item {
        id: ring

        anchors.fill: parent

        Repeater {
            model: 8

            Rectangle {
                required property int index

                width: indicator.width / 5
                height: width
                radius: width / 2
                color: indicator.color
                opacity: 0.25 + 0.75 * index / 7
                x: indicator.width / 2 - width / 2 + Math.cos(index * Math.PI / 4) * (indicator.width / 2 - width / 2)
                y: indicator.height / 2 - height / 2 + Math.sin(index * Math.PI / 4) * (indicator.height / 2 - height / 2)
            }
        }

        RotationAnimation on rotation {
            running: indicator.running && indicator.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
