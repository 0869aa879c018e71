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
            // Eight dots around the ring: the cosine and sine of each one's angle, in steps of 45°.
            model: [[1.0,0.0], [0.7071,0.7071], [0.0,1.0], [-0.7071,0.7071], [-1.0,0.0], [-0.7071,-0.7071], [0,-1.0], [0.7071,-0.7071]]

            Rectangle {
                required property var modelData
                required property int index

                width: indicator.width / 5
                height: width
                radius: width / 2
                color: indicator.color
                opacity: 0.25 + 0.75 * index / 7
                x: (indicator.width - width) / 2 * (1 + modelData[0])
                y: (indicator.height - height) / 2 * (1 + modelData[1])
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
