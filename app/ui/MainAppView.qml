import QtQuick
import Corvane.Ui

// The window shown when Corvane is started without a link: name and version, the quick
// actions on the configuration and log files, and a warning while Corvane is not the default
// browser.
Item {
    id: view

    property bool headerHoverEffect: false
    property bool isAnimating: false

    objectName: "mainAppView"
    implicitWidth: 450
    implicitHeight: 600 + (recentLinks.item ? recentLinks.item.height + 12 : 0)
    opacity: 0

    Rectangle {
        id: topCard

        objectName: "topCard"
        x: 12
        y: 12
        width: parent.width - 24
        height: topContent.implicitHeight + 60
        radius: 12
        color: CorvaneColors.cardBackground

        Rectangle {
            // shadow
            z: -1
            x: 0
            y: 4
            width: parent.width
            height: parent.height
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.2)
        }

        Column {
            id: topContent

            x: 25
            y: 30
            width: parent.width - 50
            spacing: 10

            Item {
                id: header

                width: parent.width
                height: headerColumn.implicitHeight + 20

                Column {
                    id: headerColumn

                    spacing: 4

                    Item {
                        width: title.implicitWidth
                        height: title.implicitHeight
                        scale: view.headerHoverEffect ? 1.02 : 1.0

                        Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                        // The title's shadow: the title itself is read.
                        Text {
                            y: 1
                            text: title.text
                            font: title.font
                            color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.5)
                            Accessible.ignored: true
                        }

                        Text {
                            id: title

                            objectName: "titleText"
                            text: "Corvane"
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            font.pixelSize: 40
                            font.bold: true
                            color: CorvaneColors.accent
                        }
                    }

                    Text {
                        objectName: "versionText"
                        text: MainWindowController.versionText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 20
                        font.weight: Font.Light
                        color: CorvaneColors.secondaryText
                    }

                    Text {
                        objectName: "webSiteText"
                        topPadding: 2
                        text: MainWindowController.webSite
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 16
                        font.family: "monospace"
                        color: CorvaneColors.withAlpha(CorvaneColors.accent, 0.8)
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                    onContainsMouseChanged: view.headerHoverEffect = containsMouse
                }
            }

            Column {
                width: parent.width
                spacing: 15

                Row {
                    width: parent.width
                    spacing: 8

                    DarkHoverButton {
                        objectName: "copyConfigButton"
                        width: parent.width - editConfig.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        iconKind: "copy"
                        text: qsTr("Copy config path")
                        onClicked: MainWindowController.copyConfigPath()
                    }

                    PulsingIconButton {
                        id: editConfig

                        objectName: "editConfigButton"
                        anchors.verticalCenter: parent.verticalCenter
                        iconKind: "edit"
                        caption: qsTr("edit the config")
                        pulsing: view.isAnimating
                        onClicked: MainWindowController.openConfig()
                    }
                }

                Row {
                    width: parent.width
                    spacing: 8

                    DarkHoverButton {
                        objectName: "copyLogButton"
                        width: parent.width - openLog.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        iconKind: "document"
                        text: qsTr("Copy log path")
                        onClicked: MainWindowController.copyLogPath()
                    }

                    PulsingIconButton {
                        id: openLog

                        objectName: "openLogButton"
                        anchors.verticalCenter: parent.verticalCenter
                        iconKind: "lines"
                        caption: qsTr("open the log")
                        pulsing: view.isAnimating
                        onClicked: MainWindowController.openLog()
                    }
                }

                DarkHoverButton {
                    objectName: "settingsButton"
                    width: parent.width
                    iconKind: "lines"
                    text: qsTr("Settings")
                    onClicked: view.showSettings()
                }

                // A file that would not open says why here, where it was asked for.
                Text {
                    objectName: "openError"
                    visible: text !== ""
                    width: parent.width
                    text: MainWindowController.openError
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.pixelSize: 12
                    color: CorvaneColors.orange
                    // Said as it appears, like the status below.
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }

    // What the last action did, where nothing else on screen shows it: a path copied, Corvane
    // made the default browser or not. An alert to assistive technology, shown anew for each
    // action (even one that says the same again), so that a screen reader reads it out.
    Text {
        id: status

        objectName: "statusText"
        x: 24
        y: topCard.y + topCard.height + 24
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        visible: MainWindowController.status !== ""
        text: MainWindowController.status
        font.pixelSize: 14
        color: CorvaneColors.primaryText
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Connections {
        target: MainWindowController

        function onStatusChanged() {
            status.visible = false
            status.visible = Qt.binding(() => MainWindowController.status !== "")
        }
    }

    // Made only once the history has a link.
    Loader {
        id: recentLinks

        x: 12
        y: topCard.y + topCard.height + 64
        width: parent.width - 24
        active: RecentLinksController.links.length > 0
        source: "RecentLinks.qml"
    }

    Rectangle {
        id: warningCard

        objectName: "warningCard"
        visible: MainWindowController.showDefaultButton
        x: 12
        width: parent.width - 24
        height: warningContent.implicitHeight + 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        radius: 8
        color: CorvaneColors.cardBackground

        Rectangle {
            // shadow
            z: -1
            y: 2
            width: parent.width
            height: parent.height
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.15)
        }

        Column {
            id: warningContent

            x: 20
            y: 20
            width: parent.width - 40
            spacing: 8

            Row {
                spacing: 15

                Rectangle {
                    width: 36
                    height: 36
                    radius: 18
                    color: CorvaneColors.withAlpha(CorvaneColors.orange, 0.25)

                    // The text beside it says the warning.
                    Glyph {
                        anchors.centerIn: parent
                        Accessible.ignored: true
                        kind: "warning"
                        size: 18
                        color: CorvaneColors.orange
                    }
                }

                Text {
                    objectName: "warningText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Corvane is not the default browser")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: CorvaneColors.primaryText
                }
            }

            Text {
                objectName: "warningExplanation"
                leftPadding: 51
                width: parent.width
                wrapMode: Text.WordWrap
                text: qsTr("Unless Corvane is the default browser, rules will not apply")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 13
                color: CorvaneColors.secondaryText
            }

            Item {
                width: parent.width
                height: makeDefault.height + 4

                Rectangle {
                    id: makeDefault

                    objectName: "makeDefaultButton"
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: makeDefaultLabel.text
                    // A function, not Accessible.onPressAction, as in DarkHoverButton: one
                    // press action.
                    function accessiblePressAction() {
                        MainWindowController.makeDefaultBrowser()
                    }
                    Keys.onSpacePressed: MainWindowController.makeDefaultBrowser()
                    Keys.onReturnPressed: MainWindowController.makeDefaultBrowser()
                    Keys.onEnterPressed: MainWindowController.makeDefaultBrowser()
                    border.width: activeFocus ? 2 : 0
                    border.color: CorvaneColors.orange
                    y: 4
                    width: parent.width
                    height: makeDefaultLabel.implicitHeight + 16
                    radius: 8
                    color: CorvaneColors.withAlpha(CorvaneColors.orange, makeDefaultMouse.containsMouse ? 0.35 : 0.25)

                    Text {
                        id: makeDefaultLabel

                        anchors.centerIn: parent
                        text: qsTr("Make default browser")
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: CorvaneColors.orange
                    }

                    MouseArea {
                        id: makeDefaultMouse

                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: MainWindowController.makeDefaultBrowser()
                    }
                }
            }
        }
    }

    // The settings window, loaded by name when first asked for: neither this view nor the
    // picker pays for its types. Closed, it is unloaded, so that it re-reads the file when
    // shown again and no later showing of the windows brings it back.
    function showSettings() {
        settingsLoader.active = true
        const shown = settingsLoader.item
        if (!shown)
            return
        shown.show()
        shown.raise()
        shown.requestActivate()
    }

    Loader {
        id: settingsLoader

        objectName: "settingsLoader"
        active: false
        source: "SettingsWindow.qml"
    }

    Connections {
        target: settingsLoader.item
        ignoreUnknownSignals: true

        function onVisibleChanged() {
            if (!settingsLoader.item.visible)
                Qt.callLater(() => settingsLoader.active = false)
        }
    }

    NumberAnimation on opacity {
        to: 1
        duration: 100
        easing.type: Easing.InQuad
    }

    Component.onCompleted: {
        MainWindowController.refreshDefaultBrowser()
        RecentLinksController.refresh()
        isAnimating = true
    }
}
