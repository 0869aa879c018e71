import QtQuick
import Corvane.Ui

// What the configuration check says about the control above it; nothing when it says nothing.
Text {
    visible: text !== ""
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    font.pixelSize: 12
    color: CorvaneColors.orange
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
