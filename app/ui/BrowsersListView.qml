import QtQuick
import Corvane.Ui

// One item per browser shown: its icon, and its shortcut under it. With none to show, a
// message in their place saying why, rather than an empty box.
Item {
    id: strip

    property bool blurred: false
    readonly property bool empty: PickerController.browsers.count === 0

    objectName: "browsersListView"
    implicitWidth: (empty ? message.implicitWidth : row.implicitWidth) + 40
    implicitHeight: empty ? message.implicitHeight + 36 : row.implicitHeight + 20

    // The strip as drawn when sharp. Out of sight while it is blurred, where it is still rendered
    // into the blurred image.
    Item {
        id: sharp

        objectName: "sharpStrip"
        anchors.fill: parent
        opacity: strip.blurred ? 0 : 1

        Item {
            id: content

            anchors.fill: parent

            // Made only when there is nothing to show: its texts' fonts (a monospace one among
            // them) would otherwise be loaded before every picker's first frame.
            Loader {
                id: message

                x: 20
                y: 18
                active: strip.empty

                sourceComponent: Column {
                    objectName: "emptyMessage"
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
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    // What to do next, and where: the file named under it.
                    Text {
                        objectName: "emptyMessageHint"
                        text: PickerController.browsers.availableCount === 0
                              ? qsTr("Run “corvane list-browsers --toml” for entries of the browsers installed here,\nand add them to the configuration:")
                              : qsTr("To show one, remove its “hidden = true” from the configuration:")
                        font.pixelSize: 13
                        color: CorvaneColors.secondaryText
                    }

                    Text {
                        objectName: "emptyMessageConfigFile"
                        text: PickerController.configFile
                        font.pixelSize: 13
                        font.family: "monospace"
                        color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.8)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Row {
                id: row

                x: 20
                y: 10
                spacing: 8

                Repeater {
                    model: PickerController.browsers

                    delegate: BrowserItem {}
                }
            }
        }
    }

    // The blur: the strip rendered once into an image and blurred in C++, in place of the strip.
    // The software scene graph (no GPU) has no shaders for an effect.
    BlurredView {
        id: blur

        objectName: "blurredStrip"
        anchors.fill: parent
        visible: strip.blurred
        source: content
        radius: 4
    }

    Connections {
        target: PickerController.browsers

        function onModelReset() {
            blur.refresh()
        }
    }

    Connections {
        target: PickerController

        function onIsShiftPressedChanged() {
            blur.refresh()
        }
    }
}
