import QtQuick
import QtQuick.Controls.Basic
import Corvane.Ui

// The settings window's content. Every value comes from SettingsController, which reads the
// configuration file; every change goes to it, which writes the file at once. A file that does
// not parse shows its error alone, with a way to open it in an editor.
Item {
    id: view

    objectName: "settingsView"
    implicitWidth: 720
    implicitHeight: 580

    // The Basic style's colours, made the main window's.
    palette.window: CorvaneColors.windowBackground
    palette.base: Qt.rgba(0, 0, 0, 0.35)
    palette.alternateBase: Qt.rgba(0, 0, 0, 0.2)
    palette.text: CorvaneColors.primaryText
    palette.windowText: CorvaneColors.primaryText
    palette.button: Qt.rgba(0, 0, 0, 0.35)
    palette.buttonText: CorvaneColors.primaryText
    palette.highlight: CorvaneColors.accent
    palette.highlightedText: "#1E1E22"
    palette.mid: Qt.rgba(1, 1, 1, 0.25)
    palette.dark: CorvaneColors.accent
    palette.light: Qt.rgba(1, 1, 1, 0.15)
    palette.midlight: Qt.rgba(1, 1, 1, 0.2)

    // The keyboard's focus always in sight: Tab into a field below the fold scrolls to it.
    function reveal(item) {
        if (!item || !flick.contentItem)
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - 20)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height + 20)
    }

    Connections {
        target: view.Window.window

        function onActiveFocusItemChanged() {
            view.reveal(view.Window.activeFocusItem)
        }
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            Accessible.name: qsTr("Scroll the settings")
        }

        Column {
            id: page

            x: 16
            y: 16
            width: flick.width - 32
            spacing: 14

            Text {
                objectName: "settingsTitle"
                text: qsTr("Corvane settings")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font.pixelSize: 30
                font.bold: true
                color: CorvaneColors.accent
            }

            Text {
                objectName: "configPathText"
                width: parent.width
                elide: Text.ElideMiddle
                text: qsTr("Saved at once in %1").arg(SettingsController.configPath)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 13
                font.family: "monospace"
                color: CorvaneColors.secondaryText
            }

            // What the last change did, or why it was refused: said to assistive technology
            // as it appears.
            Text {
                id: editError

                objectName: "editError"
                visible: text !== ""
                width: parent.width
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: SettingsController.editError
                font.pixelSize: 13
                color: CorvaneColors.orange
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Text {
                objectName: "statusText"
                visible: text !== "" && !editError.visible
                width: parent.width
                text: SettingsController.status
                font.pixelSize: 13
                color: CorvaneColors.primaryText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            // A file that does not parse: its error, and nothing else to edit.
            SettingsSection {
                objectName: "brokenCard"
                visible: SettingsController.broken
                width: parent.width
                // Without a position the file could not be read at all (missing, no permission).
                title: SettingsController.brokenLine > 0 ? qsTr("The configuration does not parse")
                                                         : qsTr("The configuration cannot be read")

                Text {
                    objectName: "brokenPosition"
                    visible: SettingsController.brokenLine > 0
                    text: qsTr("Line %1, column %2").arg(SettingsController.brokenLine)
                          .arg(SettingsController.brokenColumn)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: CorvaneColors.primaryText
                }

                Text {
                    objectName: "brokenMessage"
                    width: parent.width
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    text: SettingsController.brokenMessage
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 13
                    font.family: "monospace"
                    color: CorvaneColors.orange
                }

                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Corvane changes nothing in it until it parses again. Correct it in an editor; this window reads it again when it is saved.")
                    font.pixelSize: 13
                    color: CorvaneColors.secondaryText
                }

                Row {
                    spacing: 8

                    DarkHoverButton {
                        objectName: "openInEditorButton"
                        iconKind: "edit"
                        text: qsTr("Open in the editor")
                        onClicked: SettingsController.openConfigInEditor()
                    }

                    DarkHoverButton {
                        objectName: "readAgainButton"
                        iconKind: "document"
                        text: qsTr("Read it again")
                        onClicked: SettingsController.reload()
                    }
                }
            }

            SettingsSection {
                objectName: "generalCard"
                visible: !SettingsController.broken
                width: parent.width
                title: qsTr("General")

                // Made only beside an organisation's file.
                Loader {
                    width: parent.width
                    active: SettingsController.organisationFile !== ""

                    sourceComponent: Text {
                        objectName: "organisationNote"
                        width: parent ? parent.width : 0
                        wrapMode: Text.Wrap
                        //: The organisation's configuration file, and what it locks.
                        text: SettingsController.lockedKeys.length > 0
                              ? qsTr("Your organisation's configuration, %1, comes first; it sets %2 for you.")
                                    .arg(SettingsController.organisationFile)
                                    .arg(SettingsController.lockedKeys.join(", "))
                              : qsTr("Your organisation's configuration, %1, comes first.")
                                    .arg(SettingsController.organisationFile)
                        font.pixelSize: 13
                        color: CorvaneColors.secondaryText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Repeater {
                    model: [
                        { key: "stripTrackingAttributes", label: qsTr("Remove tracking parameters (utm_source, fbclid, …)") },
                        { key: "stripListedTrackingParameters", label: qsTr("Also remove the parameters of the tracking list") },
                        { key: "unwrapRedirects", label: qsTr("Open the link inside a known redirect wrapper") },
                        { key: "expandShortenURLs", label: qsTr("Expand short links (asks the network where they lead)") },
                        { key: "useOnlyRunningBrowsers", label: qsTr("Offer only the browsers that are running") },
                        { key: "useLastBrowser", label: qsTr("Open what no rule decides in the browser used last") }
                    ]

                    Column {
                        required property var modelData

                        width: parent.width

                        Switch {
                            id: toggle

                            objectName: "setting_" + parent.modelData.key
                            text: parent.modelData.label
                            Accessible.name: text
                            // What the organisation locks is shown, and not offered to change.
                            enabled: SettingsController.lockedKeys.indexOf(parent.modelData.key) < 0
                            checked: SettingsController[parent.modelData.key]
                            // Not onToggled: assistive technology's toggle changes `checked`
                            // without it. The value the file holds already is no change.
                            onCheckedChanged: {
                                if (checked === SettingsController[parent.modelData.key])
                                    return
                                SettingsController[parent.modelData.key] = checked
                                // Back to what the file holds, refused or not.
                                checked = Qt.binding(() => SettingsController[parent.modelData.key])
                            }
                        }

                        SettingsWarning {
                            leftPadding: 8
                            text: SettingsController.settingWarnings[parent.modelData.key] || ""
                        }
                    }
                }

                Row {
                    spacing: 10

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Pin a browser picked with Shift for")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }

                    SpinBox {
                        id: pinning

                        objectName: "setting_pinningSeconds"
                        enabled: SettingsController.lockedKeys.indexOf("pinningSeconds") < 0
                        from: 0
                        to: 999999999
                        editable: true
                        value: SettingsController.pinningSeconds
                        Accessible.name: qsTr("Pin time in seconds")
                        onValueModified: {
                            SettingsController.pinningSeconds = value
                            value = Qt.binding(() => SettingsController.pinningSeconds)
                        }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("seconds")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }
                }

                SettingsWarning {
                    text: SettingsController.settingWarnings["pinningSeconds"] || ""
                }

                Row {
                    spacing: 10

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Keep the links routed for")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }

                    SpinBox {
                        objectName: "setting_historyDays"
                        from: 0
                        to: 36500
                        editable: true
                        enabled: SettingsController.lockedKeys.indexOf("historyDays") < 0
                        value: SettingsController.historyDays
                        Accessible.name: qsTr("Days the history keeps, 0 for none")
                        onValueModified: {
                            SettingsController.historyDays = value
                            value = Qt.binding(() => SettingsController.historyDays)
                        }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("days (0: keep none)")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }
                }

                Row {
                    spacing: 10

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Log level")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }

                    ComboBox {
                        objectName: "setting_logLevel"
                        enabled: SettingsController.lockedKeys.indexOf("logLevel") < 0
                        width: 160
                        model: SettingsController.logLevels
                        currentIndex: SettingsController.logLevels.indexOf(SettingsController.logLevel)
                        Accessible.name: qsTr("Log level")
                        onActivated: index => {
                            SettingsController.logLevel = SettingsController.logLevels[index]
                            currentIndex = Qt.binding(() => SettingsController.logLevels.indexOf(SettingsController.logLevel))
                        }
                    }
                }

                SettingsWarning {
                    text: SettingsController.settingWarnings["logLevel"] || ""
                }
            }

            SettingsSection {
                objectName: "tryCard"
                visible: !SettingsController.broken
                width: parent.width
                title: qsTr("Try a link")

                TextField {
                    objectName: "trialLinkField"
                    width: parent.width
                    placeholderText: qsTr("https://example.com/a/link")
                    Accessible.name: qsTr("Link to try")
                    text: SettingsController.trialLink
                    onTextEdited: SettingsController.trialLink = text
                }

                Row {
                    spacing: 10

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Coming from")
                        font.pixelSize: 14
                        color: CorvaneColors.primaryText
                    }

                    ComboBox {
                        id: source

                        objectName: "trialSourceBox"
                        width: 320
                        model: [{ desktopId: "", name: qsTr("the one the agent recorded") }]
                               .concat(SettingsController.applications)
                        textRole: "name"
                        currentIndex: Math.max(0, model.findIndex(a => a.desktopId === SettingsController.trialSource))
                        delegate: ApplicationDelegate {
                            width: source.width
                            highlighted: source.highlightedIndex === index
                        }
                        Accessible.name: qsTr("Application the link comes from")
                        onActivated: index => SettingsController.trialSource = model[index].desktopId
                    }
                }

                Text {
                    objectName: "trialOutcome"
                    visible: text !== ""
                    width: parent.width
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    text: SettingsController.trialOutcome
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: CorvaneColors.accent
                }

                Text {
                    objectName: "trialTrace"
                    visible: text !== ""
                    width: parent.width
                    wrapMode: Text.WrapAnywhere
                    text: SettingsController.trialTrace
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: CorvaneColors.secondaryText
                }

                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Short links are not expanded here; corvane explain asks the network.")
                    font.pixelSize: 12
                    color: CorvaneColors.secondaryText
                }
            }

            SettingsSection {
                objectName: "browsersCard"
                visible: !SettingsController.broken
                width: parent.width
                title: qsTr("Browsers, in the picker's order")

                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: qsTr("Alt+Up and Alt+Down move the browser in focus.")
                    font.pixelSize: 12
                    color: CorvaneColors.secondaryText
                }

                Repeater {
                    id: browserRepeater

                    model: SettingsController.browsers

                    BrowserSettings {
                        width: parent.width
                        count: browserRepeater.count
                    }
                }
            }

            SettingsSection {
                objectName: "rulesCard"
                visible: !SettingsController.broken
                width: parent.width
                title: qsTr("Rules and rewrites")

                Text {
                    visible: SettingsController.rules.length === 0 && SettingsController.rewrites.length === 0
                    text: qsTr("None: the browsers' own domains, links and applications decide.")
                    font.pixelSize: 13
                    color: CorvaneColors.secondaryText
                }

                Repeater {
                    model: SettingsController.rules.concat(SettingsController.rewrites)

                    Column {
                        id: tableRow

                        required property var modelData
                        readonly property bool isRule: modelData.kind === "rule"
                        readonly property int count: isRule ? SettingsController.rules.length
                                                            : SettingsController.rewrites.length

                        objectName: modelData.kind + "_" + modelData.index
                        width: parent.width

                        function move(by) {
                            const to = modelData.index + by
                            if (isRule)
                                SettingsController.moveRule(modelData.index, to)
                            else
                                SettingsController.moveRewrite(modelData.index, to)
                        }

                        Row {
                            width: parent.width
                            spacing: 4

                            Text {
                                objectName: "ruleText"
                                width: parent.width - 3 * 40 - 12
                                anchors.verticalCenter: parent.verticalCenter
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                text: tableRow.modelData.text
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                font.pixelSize: 13
                                font.family: "monospace"
                                color: CorvaneColors.primaryText
                            }

                            Button {
                                objectName: "moveUpButton"
                                width: 40
                                text: "↑"
                                enabled: tableRow.modelData.index > 0
                                Accessible.name: qsTr("Move %1 up").arg(tableRow.modelData.text)
                                onClicked: tableRow.move(-1)
                            }

                            Button {
                                objectName: "moveDownButton"
                                width: 40
                                text: "↓"
                                enabled: tableRow.modelData.index < tableRow.count - 1
                                Accessible.name: qsTr("Move %1 down").arg(tableRow.modelData.text)
                                onClicked: tableRow.move(1)
                            }

                            Button {
                                objectName: "removeButton"
                                width: 40
                                text: "×"
                                Accessible.name: qsTr("Remove %1").arg(tableRow.modelData.text)
                                onClicked: tableRow.isRule ? SettingsController.removeRule(tableRow.modelData.index)
                                                           : SettingsController.removeRewrite(tableRow.modelData.index)
                            }
                        }

                        SettingsWarning {
                            leftPadding: 8
                            text: tableRow.modelData.warnings.join("\n")
                        }
                    }
                }

                // A new rule: one condition and where its links go; tried before the browsers'
                // own domains, links and applications.
                Flow {
                    width: parent.width
                    spacing: 6

                    ComboBox {
                        id: ruleCondition

                        objectName: "ruleConditionBox"
                        width: 150
                        model: [qsTr("Domain"), qsTr("Link pattern"), qsTr("From application")]
                        Accessible.name: qsTr("What the new rule tests")
                    }

                    TextField {
                        id: ruleValue

                        objectName: "ruleValueField"
                        width: 200
                        placeholderText: [qsTr("example.com"), qsTr("example.com/docs/*"),
                                          qsTr("an application's name")][ruleCondition.currentIndex]
                        Accessible.name: qsTr("What the new rule matches")
                        onAccepted: addRule.clicked()
                    }

                    ComboBox {
                        id: ruleOutcome

                        objectName: "ruleOutcomeBox"
                        width: 170
                        model: [qsTr("ask with the picker")].concat(SettingsController.browserTitles)
                        Accessible.name: qsTr("Where the new rule's links go")
                    }

                    Button {
                        id: addRule

                        objectName: "addRuleButton"
                        text: qsTr("Add rule")
                        Accessible.name: qsTr("Add the rule")
                        onClicked: {
                            const kinds = [SettingsController.Domains, SettingsController.Urls,
                                           SettingsController.From]
                            if (SettingsController.addRule(kinds[ruleCondition.currentIndex], ruleValue.text,
                                                           ruleOutcome.currentIndex - 1))
                                ruleValue.text = ""
                        }
                    }
                }

                Flow {
                    width: parent.width
                    spacing: 6

                    TextField {
                        id: rewriteMatch

                        objectName: "rewriteMatchField"
                        width: 220
                        placeholderText: qsTr("old.example/*")
                        Accessible.name: qsTr("Links the new rewrite matches")
                    }

                    TextField {
                        id: rewriteReplace

                        objectName: "rewriteReplaceField"
                        width: 220
                        placeholderText: qsTr("https://new.example/")
                        Accessible.name: qsTr("The link the new rewrite makes")
                        onAccepted: addRewrite.clicked()
                    }

                    Button {
                        id: addRewrite

                        objectName: "addRewriteButton"
                        text: qsTr("Add rewrite")
                        Accessible.name: qsTr("Add the rewrite")
                        onClicked: {
                            if (SettingsController.addRewrite(rewriteMatch.text, rewriteReplace.text)) {
                                rewriteMatch.text = ""
                                rewriteReplace.text = ""
                            }
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "warningsCard"
                visible: !SettingsController.broken && SettingsController.warnings.length > 0
                width: parent.width
                title: qsTr("What the configuration check finds")

                Repeater {
                    model: SettingsController.warnings

                    SettingsWarning {
                        required property string modelData

                        text: modelData
                    }
                }
            }
        }
    }
}
