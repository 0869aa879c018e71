import QtQuick
import QtQuick.Controls.Basic
import Corvane.Ui

// One configured browser in the settings window: its shortcut, switches, profile and lists,
// each change saved by SettingsController at once. Alt+Up and Alt+Down move it in the picker's
// order, wherever the focus is inside it.
Rectangle {
    id: entry

    required property int index
    required property string name
    required property string title
    required property string shortcut
    required property bool isDefault
    required property bool hidden
    required property bool privateWindow
    required property string profile
    required property var domains
    required property var urls
    required property var apps
    required property var arguments
    required property var workspaces
    required property bool installed
    required property string iconSource
    required property var warnings
    property int count: 0
    property var profiles: []

    objectName: "browserSettings_" + name
    implicitHeight: content.implicitHeight + 24
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.25)
    // Which browser Alt+Up and Alt+Down move: the one the focus is in.
    readonly property bool holdsFocus: {
        for (let item = Window.activeFocusItem; item; item = item.parent) {
            if (item === entry)
                return true
        }
        return false
    }
    border.width: holdsFocus ? 1 : 0
    border.color: CorvaneColors.accent

    function move(by) {
        const to = entry.index + by
        if (to < 0 || to >= entry.count)
            return
        const focused = Window.activeFocusItem
        SettingsController.moveBrowser(entry.index, to)
        // The delegate moved with its row: the focus stays where it was.
        if (focused)
            focused.forceActiveFocus()
    }

    Keys.onPressed: event => {
        if (!(event.modifiers & Qt.AltModifier))
            return
        if (event.key === Qt.Key_Up) {
            entry.move(-1)
            event.accepted = true
        } else if (event.key === Qt.Key_Down) {
            entry.move(1)
            event.accepted = true
        }
    }

    Component.onCompleted: profiles = SettingsController.profilesOf(index)

    // Dragged by its handle: the entry follows the pointer, and on release it moves by as many
    // places as it was dragged over entries of its own height.
    transform: Translate {
        id: dragShift
    }
    z: handleMouse.pressed ? 1 : 0
    opacity: handleMouse.pressed ? 0.8 : 1

    Column {
        id: content

        x: 12
        y: 12
        width: entry.width - 24
        spacing: 8

        Row {
            width: parent.width
            spacing: 12

            Text {
                id: handle

                objectName: "dragHandle"
                anchors.verticalCenter: parent.verticalCenter
                text: "⠿"
                font.pixelSize: 22
                color: handleMouse.containsMouse || handleMouse.pressed ? CorvaneColors.accent
                                                                        : CorvaneColors.secondaryText
                // The arrow buttons and Alt+Up, Alt+Down do the same from the keyboard.
                Accessible.ignored: true

                MouseArea {
                    id: handleMouse

                    property real startY: 0

                    anchors.fill: parent
                    anchors.margins: -6
                    hoverEnabled: true
                    cursorShape: Qt.SizeVerCursor
                    onPressed: mouse => startY = mapToItem(entry.parent, mouse.x, mouse.y).y
                    onPositionChanged: mouse => {
                        if (pressed)
                            dragShift.y = mapToItem(entry.parent, mouse.x, mouse.y).y - startY
                    }
                    onReleased: {
                        const by = Math.round(dragShift.y / (entry.height + 8))
                        dragShift.y = 0
                        const to = Math.max(0, Math.min(entry.count - 1, entry.index + by))
                        if (to !== entry.index)
                            SettingsController.moveBrowser(entry.index, to)
                    }
                    onCanceled: dragShift.y = 0
                }
            }

            Image {
                // The name the first-frame benchmark finds icons by.
                objectName: "icon"
                width: 40
                height: 40
                sourceSize: Qt.size(40, 40)
                source: entry.iconSource
                asynchronous: true
                opacity: entry.installed ? 1 : 0.4
                Accessible.ignored: true
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - handle.width - 40 - 24 - moveButtons.width - 12

                Text {
                    objectName: "browserTitle"
                    width: parent.width
                    elide: Text.ElideRight
                    text: entry.profile !== "" ? entry.title + " (" + entry.profile + ")" : entry.title
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    font.pixelSize: 16
                    font.bold: true
                    color: CorvaneColors.primaryText
                }

                Text {
                    objectName: "installedText"
                    text: entry.installed ? entry.name
                                          : qsTr("%1 — not installed: the picker leaves it out").arg(entry.name)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: entry.installed ? CorvaneColors.secondaryText : CorvaneColors.orange
                }
            }

            Row {
                id: moveButtons

                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                Button {
                    objectName: "moveUpButton"
                    text: "↑"
                    width: 36
                    enabled: entry.index > 0
                    Accessible.name: qsTr("Move %1 up").arg(entry.title)
                    onClicked: entry.move(-1)
                }

                Button {
                    objectName: "moveDownButton"
                    text: "↓"
                    width: 36
                    enabled: entry.index < entry.count - 1
                    Accessible.name: qsTr("Move %1 down").arg(entry.title)
                    onClicked: entry.move(1)
                }
            }
        }

        Flow {
            width: parent.width
            spacing: 12

            Row {
                spacing: 6

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Shortcut")
                    font.pixelSize: 14
                    color: CorvaneColors.primaryText
                }

                TextField {
                    id: shortcutField

                    objectName: "shortcutField"
                    width: 44
                    horizontalAlignment: TextInput.AlignHCenter
                    maximumLength: 2
                    text: entry.shortcut
                    font.bold: true
                    color: CorvaneColors.accent
                    Accessible.name: qsTr("Shortcut of %1").arg(entry.title)
                    function save() {
                        if (text !== entry.shortcut)
                            SettingsController.setShortcut(entry.index, text)
                        // What the file holds: the old key when the new one was refused.
                        text = Qt.binding(() => entry.shortcut)
                    }
                    onEditingFinished: save()
                }
            }

            CheckBox {
                objectName: "defaultBox"
                text: qsTr("Default")
                checked: entry.isDefault
                Accessible.name: qsTr("%1 is the default browser").arg(entry.title)
                // As the general switches: assistive technology toggles without onToggled.
                onCheckedChanged: {
                    if (checked === entry.isDefault)
                        return
                    SettingsController.setDefault(entry.index, checked)
                    checked = Qt.binding(() => entry.isDefault)
                }
            }

            CheckBox {
                objectName: "hiddenBox"
                text: qsTr("Hidden")
                checked: entry.hidden
                Accessible.name: qsTr("Hide %1 from the picker").arg(entry.title)
                // As the general switches: assistive technology toggles without onToggled.
                onCheckedChanged: {
                    if (checked === entry.hidden)
                        return
                    SettingsController.setHidden(entry.index, checked)
                    checked = Qt.binding(() => entry.hidden)
                }
            }

            CheckBox {
                objectName: "privateBox"
                text: qsTr("Private window")
                checked: entry.privateWindow
                Accessible.name: qsTr("Open %1 in a private window").arg(entry.title)
                // As the general switches: assistive technology toggles without onToggled.
                onCheckedChanged: {
                    if (checked === entry.privateWindow)
                        return
                    SettingsController.setPrivateWindow(entry.index, checked)
                    checked = Qt.binding(() => entry.privateWindow)
                }
            }

            Row {
                visible: entry.profiles.length > 0 || entry.profile !== ""
                spacing: 6

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Profile")
                    font.pixelSize: 14
                    color: CorvaneColors.primaryText
                }

                ComboBox {
                    id: profileBox

                    objectName: "profileBox"
                    width: 180
                    // The browser as it starts, then its own profiles (and a configured one it
                    // no longer lists).
                    readonly property var choices: [""].concat(entry.profiles).concat(
                        entry.profile !== "" && entry.profiles.indexOf(entry.profile) < 0 ? [entry.profile] : [])
                    model: choices.map(p => p === "" ? qsTr("(none)") : p)
                    currentIndex: choices.indexOf(entry.profile)
                    Accessible.name: qsTr("Profile of %1").arg(entry.title)
                    onActivated: index => {
                        SettingsController.setProfile(entry.index, choices[index])
                        currentIndex = Qt.binding(() => choices.indexOf(entry.profile))
                    }
                }
            }
        }

        StringListEditor {
            objectName: "domainsEditor"
            width: parent.width
            label: qsTr("Domains")
            placeholder: qsTr("example.com")
            items: entry.domains
            onAdded: value => SettingsController.addListItem(entry.index, SettingsController.Domains, value)
            onRemoved: i => SettingsController.removeListItem(entry.index, SettingsController.Domains, i)
        }

        StringListEditor {
            objectName: "urlsEditor"
            width: parent.width
            label: qsTr("Links")
            placeholder: qsTr("example.com/docs/*")
            items: entry.urls
            onAdded: value => SettingsController.addListItem(entry.index, SettingsController.Urls, value)
            onRemoved: i => SettingsController.removeListItem(entry.index, SettingsController.Urls, i)
        }

        StringListEditor {
            objectName: "appsEditor"
            width: parent.width
            label: qsTr("Applications")
            placeholder: qsTr("an application's name")
            items: entry.apps
            choices: SettingsController.applications
            onAdded: value => SettingsController.addListItem(entry.index, SettingsController.Apps, value)
            onRemoved: i => SettingsController.removeListItem(entry.index, SettingsController.Apps, i)
        }

        StringListEditor {
            objectName: "workspacesEditor"
            width: parent.width
            label: qsTr("Workspaces")
            placeholder: qsTr("a workspace's number or name")
            items: entry.workspaces
            onAdded: value => SettingsController.addListItem(entry.index, SettingsController.Workspaces, value)
            onRemoved: i => SettingsController.removeListItem(entry.index, SettingsController.Workspaces, i)
        }

        StringListEditor {
            objectName: "argumentsEditor"
            width: parent.width
            label: qsTr("Arguments")
            placeholder: qsTr("--new-window")
            items: entry.arguments
            onAdded: value => SettingsController.addListItem(entry.index, SettingsController.Arguments, value)
            onRemoved: i => SettingsController.removeListItem(entry.index, SettingsController.Arguments, i)
        }

        Repeater {
            model: entry.warnings

            SettingsWarning {
                required property string modelData

                text: modelData
            }
        }
    }
}
