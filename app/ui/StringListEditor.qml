import QtQuick
import QtQuick.Controls.Basic
import Corvane.Ui

// A browser's list of strings (domains, link patterns, applications): each item with a button
// that removes it, and a field that adds one. With `choices` the field offers them (the
// installed applications) and takes what is typed as well.
Column {
    id: editor

    property string label
    property var items: []
    property string placeholder
    // [{desktopId, name}], or none for free text
    property var choices: null

    signal added(string value)
    signal removed(int index)

    spacing: 4

    Row {
        width: editor.width
        spacing: 8

        Text {
            id: caption

            width: 96
            topPadding: 8
            text: editor.label
            font.pixelSize: 13
            font.weight: Font.Medium
            color: CorvaneColors.secondaryText
        }

        Column {
            width: editor.width - caption.width - 8
            spacing: 4

            Flow {
                visible: editor.items.length > 0
                width: parent.width
                spacing: 6

                Repeater {
                    model: editor.items

                    Rectangle {
                        required property string modelData
                        required property int index

                        objectName: "item_" + modelData
                        height: chipText.implicitHeight + 10
                        width: chipText.implicitWidth + removeButton.width + 18
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, 0.3)

                        Text {
                            id: chipText

                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.modelData
                            font.pixelSize: 13
                            color: CorvaneColors.primaryText
                        }

                        ToolButton {
                            id: removeButton

                            objectName: "remove"
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            width: 22
                            height: 22
                            text: "×"
                            palette.buttonText: CorvaneColors.secondaryText
                            Accessible.name: qsTr("Remove %1 from %2").arg(parent.modelData).arg(editor.label)
                            onClicked: editor.removed(parent.index)
                        }
                    }
                }
            }

            Flow {
                width: parent.width
                spacing: 6

                TextField {
                    id: field

                    objectName: "addField"
                    width: editor.choices !== null ? 150 : 240
                    height: 32
                    placeholderText: editor.placeholder
                    Accessible.name: qsTr("New item for %1").arg(editor.label)
                    function submit() {
                        const value = text.trim()
                        if (value === "")
                            return
                        editor.added(value)
                        text = ""
                    }
                    onAccepted: submit()
                }

                Button {
                    objectName: "addButton"
                    height: 32
                    text: qsTr("Add")
                    Accessible.name: qsTr("Add to %1").arg(editor.label)
                    onClicked: field.submit()
                }

                // The installed applications by name, which is what the rules compare.
                ComboBox {
                    id: choice

                    objectName: "choiceBox"
                    visible: editor.choices !== null
                    width: 140
                    height: 32
                    model: editor.choices || []
                    textRole: "name"
                    Accessible.name: qsTr("Installed application for %1").arg(editor.label)
                    delegate: ApplicationDelegate {
                        width: choice.width
                        highlighted: choice.highlightedIndex === index
                    }
                }

                Button {
                    objectName: "addChoiceButton"
                    visible: editor.choices !== null
                    height: 32
                    text: qsTr("Add")
                    enabled: choice.currentIndex >= 0
                    Accessible.name: qsTr("Add %1 to %2").arg(choice.currentText).arg(editor.label)
                    onClicked: editor.added(choice.currentText)
                }
            }
        }
    }
}
