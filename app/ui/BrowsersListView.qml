import QtQuick
import Corvane.Ui

// One item per browser shown: its icon, and its shortcut under it. With none to show, a
// message in their place saying why, rather than an empty box.
Item {
    id: strip

    property bool blurred: false
    property bool iconsWanted: true
    readonly property bool empty: PickerController.browsers.count === 0

    objectName: "browsersListView"
    implicitWidth: (empty ? message.implicitWidth : row.implicitWidth) + 40
    implicitHeight: empty ? message.implicitHeight + 36 : row.implicitHeight + 20

    Item {
        id: content

        anchors.fill: parent

        Column {
            id: message

            objectName: "emptyMessage"
            visible: strip.empty
            x: 20
            y: 18
            spacing: 8

            Text {
                objectName: "emptyMessageTitle"
                // Hidden browsers still answer their shortcut keys: say so, for that case.
                text: PickerController.browsers.availableCount === 0
                      ? qsTr("None of the browsers in the configuration is installed")
                      : qsTr("Every installed browser in the configuration is hidden; type its shortcut")
                font.pixelSize: 15
                font.weight: Font.Medium
                color: CorvaneColors.primaryText
            }

            Text {
                objectName: "emptyMessageConfigFile"
                text: PickerController.configFile
                font.pixelSize: 13
                font.family: "monospace"
                color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.8)
            }
        }

        Row {
            id: row

            x: 20
            y: 10
            spacing: 8

            Repeater {
                model: PickerController.browsers

                delegate: BrowserItem {
                    iconWanted: strip.iconsWanted
                }
            }
        }
    }

    // The blur: the strip drawn several times, shifted around its place, each copy faint. Cheap,
    // and drawn by every scene graph backend, the software one included (which has no shaders).
    Loader {
        anchors.fill: parent
        active: strip.blurred

        sourceComponent: blurredCopies
    }

    Component {
        id: blurredCopies

        Item {
            objectName: "blurredCopies"
            anchors.fill: parent

            Repeater {
                model: [[-5, 0], [5, 0], [0, -5], [0, 5], [-3, -3], [3, 3], [-3, 3], [3, -3], [-2, 0], [2, 0],
                    [0, -2], [0, 2], [0, 0]]

                ShaderEffectSource {
                    required property var modelData
                    required property int index

                    x: modelData[0]
                    y: modelData[1]
                    width: strip.width
                    height: strip.height
                    sourceItem: strip.blurred ? content : null
                    hideSource: strip.blurred
                    live: strip.blurred
                    smooth: true
                    // Each copy over the ones before: together their average.
                    opacity: 1 / (index + 1)
                }
            }
        }
    }
}
