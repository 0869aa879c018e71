import QtQuick
import Corvane.Ui

Item {
    id: entry

    required property int index
    required property string name
    required property string shortcut
    required property string iconSource
    // The configured profile, which tells two entries of one browser apart; "" without one.
    required property string profile
    // The browser's name, profile and shortcut, for assistive technology and the tooltip.
    required property string description

    readonly property bool highlighted: PickerController.isShiftPressed

    objectName: "browser_" + name
    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16

    Column {
        id: column

        x: 8
        y: 8
        spacing: 6

        Item {
            width: 80
            height: 80
            // Its tooltip goes over the labels below.
            z: 1

            Rectangle {
                objectName: "highlightShadow"
                visible: entry.highlighted
                y: 1
                width: 80
                height: 80
                radius: 18
                color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.5)
            }

            Rectangle {
                objectName: "highlight"
                visible: entry.highlighted
                anchors.fill: parent
                radius: 18
                color: CorvaneColors.accent
            }

            Image {
                objectName: "icon"
                anchors.fill: parent
                source: entry.iconSource
                // BrowserIconProvider::kPickerIconSize, the size its icons are read ahead at.
                sourceSize: Qt.size(80, 80)
                // Read before the first frame, which shows every icon: from the icon cache
                // that is a few small files (BrowserIconProvider).
                asynchronous: false
                fillMode: Image.Stretch
                smooth: true
            }

            // Drawn as the main window's buttons draw theirs, once there is a link to choose
            // for: the strip blurred while the link is routed shows no choice yet.
            Rectangle {
                objectName: "focusRing"
                visible: iconButton.activeFocus && AppState.hasLink
                anchors.fill: parent
                anchors.margins: -4
                radius: 21
                color: "transparent"
                border.width: 2
                border.color: CorvaneColors.accent
            }

            // The button assistive technology sees, and the one the keyboard focus moves
            // between: the first browser has it when the picker appears. The icon and the
            // labels, which its name says, stay out of the tree: Qt Quick leaves an item out
            // unless it is given an Accessible role.
            MouseArea {
                id: iconButton

                objectName: "iconButton"
                anchors.fill: parent
                hoverEnabled: true
                focus: entry.index === 0
                activeFocusOnTab: true
                onClicked: PickerController.openBrowser(entry.index)

                Accessible.role: Accessible.Button
                Accessible.name: entry.description
                // A function, not Accessible.onPressAction, as in DarkHoverButton: one press
                // action.
                function accessiblePressAction() {
                    PickerController.openBrowser(entry.index)
                }

                // Accepted here; every other key goes on to the picker's shortcuts.
                Keys.onReturnPressed: event => PickerController.chooseBrowser(entry.index, event.modifiers)
                Keys.onEnterPressed: event => PickerController.chooseBrowser(entry.index, event.modifiers)
                Keys.onSpacePressed: event => PickerController.chooseBrowser(entry.index, event.modifiers)
                Keys.onLeftPressed: nextItemInFocusChain(false).forceActiveFocus()
                Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                Keys.onRightPressed: nextItemInFocusChain(true).forceActiveFocus()
                Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()

                // "Always open this site here", for the pointer, as Control with the shortcut
                // is for the keys: on the icon's corner while it is hovered. A child of the
                // button, so that hovering it keeps the button hovered.
                Loader {
                    x: parent.width - width + 4
                    y: -4
                    active: iconButton.containsMouse && AppState.hasLink

                    sourceComponent: Rectangle {
                        objectName: "rememberButton"
                        width: 26
                        height: 26
                        radius: 13
                        color: rememberArea.containsMouse ? CorvaneColors.accent
                                                          : Qt.rgba(0.1, 0.1, 0.12, 0.9)
                        border.width: 1.5
                        border.color: CorvaneColors.accent

                        // A pin: its head, and the needle under it.
                        Rectangle {
                            x: 8
                            y: 5
                            width: 10
                            height: 10
                            radius: 5
                            color: rememberArea.containsMouse ? "black" : CorvaneColors.accent
                        }
                        Rectangle {
                            x: 12
                            y: 14
                            width: 2
                            height: 7
                            radius: 1
                            color: rememberArea.containsMouse ? "black" : CorvaneColors.accent
                        }

                        MouseArea {
                            id: rememberArea

                            objectName: "rememberArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: PickerController.rememberBrowser(entry.index)

                            Accessible.role: Accessible.Button
                            //: The pin on a browser's icon: the site of the link opens there from now on.
                            Accessible.name: qsTr("Always open %1 in %2").arg(AppState.host).arg(entry.name)
                            function accessiblePressAction() {
                                PickerController.rememberBrowser(entry.index)
                            }
                        }
                    }
                }
            }

            // Over the icon's lower edge, and never past the entry's own bottom: below it the
            // window ends. It holds the whole name, on as many lines as the entry's width
            // needs, since the label under the icon may be cut. Made on the first hover:
            // laying its text out before the first frame would load a font for nothing.
            Loader {
                z: 2
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.min(parent.height - height / 2, entry.height - 8 - height)
                active: iconButton.containsMouse

                sourceComponent: Rectangle {
                    objectName: "tooltip"
                    width: Math.min(tip.implicitWidth, entry.width - 8) + 8
                    height: tip.height + 6
                    radius: 5
                    color: Qt.rgba(0, 0, 0, 0.75)

                    Text {
                        id: tip

                        anchors.centerIn: parent
                        width: parent.width - 8
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        text: entry.description
                        color: "white"
                        font.pixelSize: 11
                    }
                }
            }
        }

        Item {
            width: 80
            height: label.implicitHeight

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 1
                text: label.text
                font: label.font
                color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.1)
            }

            Text {
                id: label

                objectName: "shortcutLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: entry.shortcut
                font.pixelSize: 20
                font.bold: true
                color: CorvaneColors.accent
            }
        }

        // Only for an entry with a profile, so that one without keeps its size, and a picker
        // without profiles loads no font for it.
        Loader {
            active: entry.profile !== ""
            visible: active

            sourceComponent: Text {
                objectName: "profileLabel"
                width: 80
                horizontalAlignment: Text.AlignHCenter
                // Long names of one browser's profiles often differ only at their ends.
                elide: Text.ElideMiddle
                text: entry.profile
                font.pixelSize: 11
                color: CorvaneColors.secondaryText
            }
        }
    }
}
