import QtQuick
import Corvane.Ui

// The settings window, shown from the main window or alone by `corvane settings`. Loaded by
// name only when asked for, so that neither the picker nor the main view loads its types.
Window {
    id: window

    objectName: "settingsWindow"
    title: qsTr("Settings")
    width: settings.implicitWidth
    height: settings.implicitHeight
    minimumWidth: 560
    minimumHeight: 400
    visible: false
    color: CorvaneColors.windowBackground

    SettingsView {
        id: settings

        anchors.fill: parent
        focus: true
    }
}
