import QtQuick
import QtQuick.Controls.Basic
import Corvane.Ui

// An installed application in a list to choose from: its icon and its name, which is what the
// rules compare.
ItemDelegate {
    required property var modelData
    required property int index

    text: modelData.name
    icon.source: modelData.iconSource || ""
    icon.width: 20
    icon.height: 20
    icon.color: "transparent"
    Accessible.name: modelData.name
}
