import QtQuick
import QtQuick.Controls.Basic
import Corvane.Ui

// The main window's recent links: where each went and what decided, and "Open in…" another
// browser for one that went to the wrong one. A file of its own, loaded only when the history
// has a link: the main view alone loads no controls.
Rectangle {
    id: card

    objectName: "recentLinks"
    implicitHeight: content.implicitHeight + 36
    radius: 12
    color: CorvaneColors.cardBackground

    Column {
        id: content

        x: 20
        y: 16
        width: parent.width - 40
        spacing: 8

        Text {
            text: qsTr("Recent links")
            font.pixelSize: 16
            font.bold: true
            color: CorvaneColors.accent
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Repeater {
            model: RecentLinksController.links

            Row {
                id: row

                required property var modelData

                objectName: "recentLink_" + modelData.number
                width: content.width
                spacing: 8

                Column {
                    width: row.width - openIn.width - row.spacing

                    Text {
                        width: parent.width
                        text: row.modelData.host
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.bold: true
                        color: CorvaneColors.primaryText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: row.modelData.link
                    }

                    Text {
                        width: parent.width
                        //: A recent link: its time, the browser it went to, and what decided.
                        text: qsTr("%1 · %2 (%3)").arg(row.modelData.time)
                                                  .arg(row.modelData.browser)
                                                  .arg(row.modelData.rule)
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: CorvaneColors.secondaryText
                    }
                }

                ComboBox {
                    id: openIn

                    objectName: "openIn"
                    width: 130
                    anchors.verticalCenter: parent.verticalCenter
                    model: RecentLinksController.entries
                    displayText: qsTr("Open in…")
                    Accessible.name: qsTr("Open %1 in another browser").arg(row.modelData.host)
                    onActivated: index => RecentLinksController.openIn(row.modelData.number,
                                                                       RecentLinksController.entries[index])
                }
            }
        }

        Text {
            objectName: "recentStatus"
            visible: text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            text: RecentLinksController.status
            font.pixelSize: 12
            color: CorvaneColors.secondaryText
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
