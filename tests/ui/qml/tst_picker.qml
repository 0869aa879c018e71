import QtQuick
import QtTest
import Corvane.Ui
import Corvane.UiTest

// The picker as the user meets it: pending and ready, the Shift highlight, keys and clicks.
Item {
    id: root

    width: 600
    height: 200

    Component {
        id: pickerComponent

        OpenLinkView {}
    }

    TestCase {
        id: testCase

        name: "OpenLinkView"
        when: windowShown

        property var picker

        function findByName(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findByName(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function findAllByName(item, name, found) {
            found = found || []
            if (item.objectName === name && item.visible !== undefined)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                findAllByName(item.children[i], name, found)
            return found
        }

        function shownNames() {
            const names = []
            const items = findAllByName(picker, "icon")
            for (let i = 0; i < items.length; ++i) {
                const source = items[i].source.toString()
                names.push(decodeURIComponent(source.substring(source.lastIndexOf("/") + 1)))
            }
            return names
        }

        function init() {
            Fixture.reset()
            Fixture.setBrowsers([
                { name: "firefox-esr", shortcut: "f", icon: "/nonexistent/icon.png" },
                { name: "chromium", shortcut: "c", hidden: true },
                { name: "vivaldi" },
                { name: "org.gnome.Epiphany", shortcut: "E" }
            ])
            PickerController.isShiftPressed = false
            picker = createTemporaryObject(pickerComponent, root)
            verify(picker)
            picker.forceActiveFocus()
            waitForRendering(picker)
        }

        // The fallback picture's plate colour, seen at a point inside the first icon.
        function plateVisible(image) {
            const icons = findAllByName(picker, "icon")
            const point = icons[0].mapToItem(picker, 12, 40)
            const pixel = image.pixel(Math.round(point.x), Math.round(point.y))
            return Math.abs(pixel.r - 0x5A / 255) < 0.06 && Math.abs(pixel.g - 0x5F / 255) < 0.06
                    && Math.abs(pixel.b - 0x6E / 255) < 0.06
        }

        function test_pendingIsBlurredUnderIndicator() {
            const strip = findByName(picker, "browsersListView")
            const overlay = findByName(picker, "overlayView")
            verify(!AppState.hasLink)
            verify(strip.blurred, "the strip is blurred while the link is routed")
            verify(findByName(picker, "blurredStrip").visible)
            tryVerify(() => findByName(picker, "blurredStrip").ready, 2000,
                      "the strip's blurred image is drawn")
            compare(findByName(picker, "sharpStrip").opacity, 0)
            verify(overlay.visible, "the busy indicator shows while the link is routed")
        }

        function test_readyIsSharpWithoutIndicator() {
            Fixture.setUrl("https://example.org/")
            const strip = findByName(picker, "browsersListView")
            verify(!strip.blurred)
            // Neither the blurred strip nor the indicator shows once the link is ready.
            verify(!findByName(picker, "blurredStrip").visible)
            verify(findByName(picker, "overlayView") === null)
            tryCompare(picker, "opacity", 1, 2000)
            waitForRendering(picker)
            // The strip itself is drawn again once the blur is gone.
            verify(plateVisible(grabImage(picker)), "the icons are drawn when the link is ready")
        }

        function test_hiddenBrowserIsNotShown() {
            compare(shownNames(), ["firefox-esr", "vivaldi", "org.gnome.Epiphany"])
        }

        function test_browserWithoutShortcutShowsEmptyText() {
            const labels = findAllByName(picker, "shortcutLabel")
            compare(labels.length, 3)
            compare(labels[0].text, "f")
            compare(labels[1].text, "")
            compare(labels[2].text, "E")
            compare(labels[0].font.pixelSize, 20)
            verify(labels[0].font.bold)
            compare(labels[0].color, Qt.color("#E0AB00"))
        }

        function test_shiftHighlightsEveryIcon() {
            let highlights = findAllByName(picker, "highlight")
            compare(highlights.length, 3)
            for (let i = 0; i < highlights.length; ++i)
                verify(!highlights[i].visible)
            keyPress(Qt.Key_Shift)
            for (let i = 0; i < highlights.length; ++i) {
                verify(highlights[i].visible)
                compare(highlights[i].radius, 18)
                compare(highlights[i].color, Qt.color("#E0AB00"))
            }
            keyRelease(Qt.Key_Shift)
            for (let i = 0; i < highlights.length; ++i)
                verify(!highlights[i].visible)
        }

        function test_keyWhilePendingDoesNothing() {
            keyClick(Qt.Key_F)
            keyClick(Qt.Key_F, Qt.ShiftModifier)
            compare(Fixture.launched(), [])
            compare(Fixture.pinnedBrowser(), "")
            verify(!Fixture.hasLastPinnedTime())
        }

        function test_shortcutKeyOpensTheLink() {
            Fixture.setUrl("https://example.org/a")
            keyClick(Qt.Key_F)
            compare(Fixture.launched(), ["firefox-esr"])
            compare(Fixture.launchedLinks(), ["https://example.org/a"])
            compare(Fixture.terminations(), 1)
            compare(Fixture.pinnedBrowser(), "")
        }

        function test_hiddenBrowserIsPickedByKey() {
            Fixture.setUrl("https://example.org/b")
            keyClick(Qt.Key_C)
            compare(Fixture.launched(), ["chromium"])
        }

        function test_upperCaseShortcutNeedsShift() {
            Fixture.setUrl("https://example.org/c")
            // Typed as on a keyboard: Shift with the e key produces "E".
            keyClick("e")
            compare(Fixture.launched(), [])
            keyClick("E", Qt.ShiftModifier)
            compare(Fixture.launched(), ["org.gnome.Epiphany"])
            compare(Fixture.pinnedBrowser(), "org.gnome.Epiphany")
            verify(Fixture.hasLastPinnedTime())
        }

        function test_shiftWithUnmatchedKeyRemovesPin() {
            Fixture.setEarlierPin("vivaldi")
            Fixture.setUrl("https://example.org/d")
            keyClick(Qt.Key_Q, Qt.ShiftModifier)
            compare(Fixture.launched(), [])
            compare(Fixture.pinnedBrowser(), "")
            verify(Fixture.hasLastPinnedTime())
        }

        function test_clickOpensWithoutPinningEvenWithShift() {
            Fixture.setUrl("https://example.org/e")
            keyPress(Qt.Key_Shift)
            const icons = findAllByName(picker, "iconButton")
            mouseClick(icons[1], 40, 40, Qt.LeftButton, Qt.ShiftModifier)
            keyRelease(Qt.Key_Shift)
            compare(Fixture.launched(), ["vivaldi"])
            compare(Fixture.pinnedBrowser(), "")
            verify(!Fixture.hasLastPinnedTime())
        }

        function focusedIndex() {
            const buttons = findAllByName(picker, "iconButton")
            return buttons.findIndex(button => button.activeFocus)
        }

        function ringsShown() {
            return findAllByName(picker, "focusRing").map(ring => ring.visible)
        }

        // The first browser has the focus as soon as the picker appears, even before its link
        // is there; its ring shows once there is a link to choose for (the strip blurred while
        // the link is routed offers no choice yet).
        function test_firstBrowserHasTheFocus() {
            compare(focusedIndex(), 0)
            compare(ringsShown(), [false, false, false])
            Fixture.setUrl("https://example.org/")
            compare(focusedIndex(), 0)
            compare(ringsShown(), [true, false, false])
        }

        function test_keysMoveTheFocus_data() {
            return [
                { tag: "Tab", keys: [Qt.Key_Tab], focused: 1 },
                { tag: "Tab twice", keys: [Qt.Key_Tab, Qt.Key_Tab], focused: 2 },
                { tag: "Shift+Tab from the first", keys: [Qt.Key_Backtab], focused: 2 },
                { tag: "Right", keys: [Qt.Key_Right], focused: 1 },
                { tag: "Down", keys: [Qt.Key_Down], focused: 1 },
                { tag: "Left from the first", keys: [Qt.Key_Left], focused: 2 },
                { tag: "Right then Up", keys: [Qt.Key_Right, Qt.Key_Up], focused: 0 },
                { tag: "past the last", keys: [Qt.Key_Right, Qt.Key_Right, Qt.Key_Right],
                  focused: 0 }
            ]
        }

        function test_keysMoveTheFocus(data) {
            Fixture.setUrl("https://example.org/")
            for (const key of data.keys)
                keyClick(key)
            compare(focusedIndex(), data.focused)
            const rings = [false, false, false]
            rings[data.focused] = true
            compare(ringsShown(), rings)
            compare(Fixture.launched(), [])
        }

        // vivaldi has no shortcut: the keyboard reaches it all the same.
        function test_focusedBrowserOpens_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier, pin: "" },
                { tag: "Enter", key: Qt.Key_Enter, modifiers: Qt.NoModifier, pin: "" },
                { tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier, pin: "" },
                { tag: "Shift+Return pins", key: Qt.Key_Return, modifiers: Qt.ShiftModifier,
                  pin: "vivaldi" },
                { tag: "Shift+Space pins", key: Qt.Key_Space, modifiers: Qt.ShiftModifier,
                  pin: "vivaldi" }
            ]
        }

        function test_focusedBrowserOpens(data) {
            Fixture.setEarlierPin("firefox-esr")
            Fixture.setUrl("https://example.org/k")
            keyClick(Qt.Key_Tab)
            keyClick(data.key, data.modifiers)
            compare(Fixture.launched(), ["vivaldi"])
            compare(Fixture.launchedLinks(), ["https://example.org/k"])
            compare(Fixture.pinnedBrowser(), data.pin || "firefox-esr")
            compare(Fixture.hasLastPinnedTime(), data.pin !== "")
        }

        function test_keysWhilePendingOpenNothing() {
            for (const key of [Qt.Key_Return, Qt.Key_Space, Qt.Key_Escape])
                keyClick(key)
            compare(Fixture.launched(), [])
            compare(Fixture.terminations(), 0)
        }

        // Escape gives up every waiting link: none opens, and the process may end.
        function test_escapeClosesThePicker() {
            Fixture.offerLink("https://a.test/")
            Fixture.offerLink("https://b.test/")
            compare(AppState.offeredLinkCount, 2)
            keyClick(Qt.Key_Escape)
            compare(AppState.offeredLinkCount, 0)
            compare(Fixture.launched(), [])
            compare(Fixture.terminations(), 1)
        }

        function test_clickWhilePendingDoesNothing() {
            const icons = findAllByName(picker, "iconButton")
            mouseClick(icons[0])
            compare(Fixture.launched(), [])
        }

        function test_stripLayout() {
            const icons = findAllByName(picker, "icon")
            compare(icons[0].width, 80)
            compare(icons[0].height, 80)
            const first = icons[0].mapToItem(picker, 0, 0)
            // 20 points of padding at the left plus the item's own padding.
            verify(first.x >= 20, "left padding, got " + first.x)
            verify(first.y >= 10, "top padding, got " + first.y)
            verify(picker.implicitWidth >= 3 * 80 + 40)
            // The message for an empty strip is not even made.
            verify(!findByName(picker, "emptyMessage"))
        }

        function test_nothingToShowSaysWhy_data() {
            return [
                {
                    tag: "none installed",
                    browsers: [{ name: "firefox-esr", shortcut: "f", missing: true },
                               { name: "chromium", shortcut: "c", missing: true }],
                    title: "None of the browsers in the configuration is installed",
                    hint: "corvane list-browsers --toml"
                },
                {
                    tag: "no browser configured",
                    browsers: [],
                    title: "None of the browsers in the configuration is installed",
                    hint: "corvane list-browsers --toml"
                },
                {
                    tag: "all hidden",
                    browsers: [{ name: "firefox-esr", shortcut: "f", hidden: true },
                               { name: "chromium", shortcut: "c", missing: true }],
                    title: "Every installed browser in the configuration is hidden; type its shortcut",
                    hint: "hidden = true"
                }
            ]
        }

        function test_nothingToShowSaysWhy(data) {
            Fixture.setBrowsers(data.browsers)
            Fixture.setUrl("https://example.org/")
            compare(findAllByName(picker, "icon").length, 0)
            const message = findByName(picker, "emptyMessage")
            verify(message.visible)
            compare(findByName(picker, "emptyMessageTitle").text, data.title)
            // What to do next, above the file it concerns.
            const hint = findByName(picker, "emptyMessageHint")
            verify(hint.text.indexOf(data.hint) >= 0, hint.text)
            verify(hint.mapToItem(picker, 0, 0).y <
                   findByName(picker, "emptyMessageConfigFile").mapToItem(picker, 0, 0).y)
            const file = findByName(picker, "emptyMessageConfigFile")
            compare(file.text, Fixture.home() + "/.config/corvane/.corvane.toml")
            // The picker is as large as its message, with the strip's paddings around it.
            const title = findByName(picker, "emptyMessageTitle")
            verify(picker.implicitWidth >= Math.max(title.implicitWidth, hint.implicitWidth,
                                                    file.implicitWidth) + 40,
                   "width " + picker.implicitWidth)
            verify(picker.implicitHeight >= title.implicitHeight + hint.implicitHeight
                   + file.implicitHeight + 20,
                   "height " + picker.implicitHeight)
            compare(title.color, Qt.color("#DCDCDC"))
            waitForRendering(picker)
            // Text is drawn: some pixel of the title differs from the background around it.
            const image = grabImage(picker)
            const origin = title.mapToItem(picker, 0, 0)
            let lit = 0
            for (let x = 0; x < title.width; x += 1) {
                const pixel = image.pixel(Math.round(origin.x + x), Math.round(origin.y + title.height / 2))
                if (pixel.r > 0.5 && pixel.g > 0.5)
                    ++lit
            }
            verify(lit > 10, "the title is drawn, lit pixels: " + lit)
        }

        // Two entries of one browser, told apart by their profiles: the label under each icon,
        // its own key, its own launch options and its own pin.
        function twoProfiles() {
            Fixture.setChromiumProfiles("chromium", [{ name: "Personal", directory: "Default" },
                                                     { name: "Work", directory: "Profile 1" }])
            Fixture.setBrowsers([
                { name: "chromium", shortcut: "p", profile: "Personal" },
                { name: "chromium", shortcut: "w", profile: "Work" },
                { name: "firefox-esr", shortcut: "f" }
            ])
        }

        function test_profileLabelsTellEntriesApart() {
            twoProfiles()
            Fixture.setUrl("https://example.org/")
            compare(shownNames(), ["chromium", "chromium", "firefox-esr"])
            // Only the entries with a profile have a label.
            const labels = findAllByName(picker, "profileLabel")
            compare(labels.length, 2)
            compare(labels.map(label => label.text), ["Personal", "Work"])
            compare(labels.map(label => label.visible), [true, true])
            const shortcuts = findAllByName(picker, "shortcutLabel")
            compare(shortcuts.map(label => label.text), ["p", "w", "f"])
            for (let i = 0; i < 2; ++i) {
                // Small, and beneath the shortcut letter.
                verify(labels[i].font.pixelSize < shortcuts[i].font.pixelSize)
                verify(labels[i].mapToItem(picker, 0, 0).y >
                       shortcuts[i].mapToItem(picker, 0, 0).y + shortcuts[i].height - 1)
            }
            // An entry without a profile keeps the height it had without the label.
            const items = [findAllByName(picker, "browser_chromium")[0],
                           findAllByName(picker, "browser_firefox-esr")[0]]
            verify(items[0].implicitHeight > items[1].implicitHeight)
            compare(items[1].implicitHeight, 80 + 6 + shortcuts[2].implicitHeight + 16)
        }

        // Each icon says which browser it is: to assistive technology, and in a tooltip under
        // the pointer, by the desktop's name for it, its profile and its shortcut.
        function test_iconsNameTheirBrowser() {
            Fixture.setChromiumProfiles("chromium", [{ name: "Work", directory: "Profile 1" }])
            Fixture.setBrowsers([
                { name: "firefox-esr", shortcut: "f", displayName: "Firefox ESR" },
                { name: "chromium", shortcut: "w", profile: "Work", displayName: "Chromium" },
                { name: "vivaldi" }
            ])
            Fixture.setUrl("https://example.org/")
            waitForRendering(picker)
            const buttons = findAllByName(picker, "iconButton")
            compare(buttons.map(button => button.Accessible.name),
                    ["Firefox ESR, shortcut f", "Chromium (Work), shortcut w", "vivaldi"])
            compare(buttons.map(button => button.Accessible.role),
                    [Accessible.Button, Accessible.Button, Accessible.Button])
            compare(findAllByName(picker, "tooltip").length, 0, "no tooltip before a hover")
            mouseMove(buttons[1])
            tryVerify(() => findAllByName(picker, "tooltip").length === 1, 2000,
                      "the tooltip shows under the pointer")
            const tip = findAllByName(picker, "tooltip")[0]
            verify(tip.visible)
            compare(tip.children[0].text, "Chromium (Work), shortcut w")
            // Under the icon hovered, over its lower edge.
            const icon = buttons[1].mapToItem(picker, 0, 0)
            const placed = tip.mapToItem(picker, 0, 0)
            verify(Math.abs(placed.x + tip.width / 2 - (icon.x + buttons[1].width / 2)) < 1,
                   "centred under the icon")
            verify(placed.y > icon.y && placed.y < icon.y + buttons[1].height, "over its lower edge")
            mouseMove(buttons[0])
            tryVerify(() => findAllByName(picker, "tooltip").length === 1
                      && findAllByName(picker, "tooltip")[0].children[0].text
                         === "Firefox ESR, shortcut f", 2000, "the tooltip follows the pointer")
        }

        // A browser that cannot be started: the picker stays with the link and says why, under
        // the icons, and another browser can still be picked.
        function test_failedLaunchIsShownAndTheLinkStays() {
            Fixture.setUrl("https://example.org/")
            waitForRendering(picker)
            verify(!findByName(picker, "launchError"), "no message before a failure")
            const heightBefore = picker.implicitHeight
            Fixture.setLaunchError("the program /usr/bin/firefox-esr cannot be run")
            keyClick(Qt.Key_F)
            compare(Fixture.terminations(), 0)
            verify(AppState.hasLink, "the link is still offered")
            const message = findByName(picker, "launchError")
            verify(message && message.visible)
            compare(message.text,
                    "Cannot start firefox-esr: the program /usr/bin/firefox-esr cannot be run")
            verify(picker.implicitHeight >= heightBefore + message.implicitHeight,
                   "the picker grows to hold it")
            const strip = findByName(picker, "browsersListView")
            verify(message.mapToItem(picker, 0, 0).y >= strip.mapToItem(picker, 0, 0).y
                   + strip.height - 1, "under the icons")
            verify(message.width <= picker.width, "inside the picker")
            Fixture.setLaunchError("")
            mouseClick(findAllByName(picker, "iconButton")[1])
            compare(Fixture.launchedLinks().slice(-1), ["https://example.org/"])
            compare(Fixture.launched().slice(-1), ["vivaldi"])
            compare(Fixture.terminations(), 1)
            verify(!findByName(picker, "launchError") || !findByName(picker, "launchError").visible,
                   "the message goes with the link")
        }

        // A profile name longer than the icon is wide: the label under the icon keeps both its
        // ends, and the tooltip holds the whole name, inside the entry and the window.
        function test_longProfileNameIsWholeInTheTooltip() {
            const profile = "Personal account of the research group (archived)"
            Fixture.setChromiumProfiles("chromium", [{ name: profile, directory: "Profile 2" }])
            Fixture.setBrowsers([
                { name: "chromium", shortcut: "p", profile: profile, displayName: "Chromium" },
                { name: "firefox-esr", shortcut: "f" }
            ])
            Fixture.setUrl("https://example.org/")
            waitForRendering(picker)
            const label = findAllByName(picker, "profileLabel")[0]
            compare(label.text, profile)
            verify(label.truncated, "the label is cut to the icon's width")
            compare(label.elide, Text.ElideMiddle)
            const button = findAllByName(picker, "iconButton")[0]
            mouseMove(button)
            tryVerify(() => findAllByName(picker, "tooltip").length === 1, 2000,
                      "the tooltip shows under the pointer")
            const tip = findAllByName(picker, "tooltip")[0]
            const text = tip.children[0]
            compare(text.text, "Chromium (" + profile + "), shortcut p")
            verify(!text.truncated, "nothing of the name is cut")
            verify(text.lineCount > 1, "the name wraps within the entry's width")
            verify(text.contentWidth <= text.width + 0.5, "no line is wider than the tooltip")
            const entry = findAllByName(picker, "browser_chromium")[0]
            const placed = tip.mapToItem(entry, 0, 0)
            verify(placed.x >= 0 && placed.x + tip.width <= entry.width + 0.5,
                   "across no wider than its entry")
            verify(placed.y + tip.height <= entry.height + 0.5, "down no further than its entry")
            const inPicker = tip.mapToItem(picker, 0, 0)
            verify(inPicker.y + tip.height <= picker.height + 0.5, "inside the window")
        }

        function test_profileEntriesOpenAndPinApart_data() {
            return [
                { tag: "Personal", key: Qt.Key_P, arguments: "--profile-directory=Default",
                  pin: "chromium/Personal" },
                { tag: "Work", key: Qt.Key_W, arguments: "--profile-directory=Profile 1",
                  pin: "chromium/Work" },
                { tag: "no profile", key: Qt.Key_F, arguments: "", pin: "firefox-esr" }
            ]
        }

        function test_profileEntriesOpenAndPinApart(data) {
            twoProfiles()
            Fixture.setUrl("https://example.org/p")
            keyClick(data.key, Qt.ShiftModifier)
            compare(Fixture.launchedArguments(), [data.arguments])
            compare(Fixture.launchedLinks(), ["https://example.org/p"])
            compare(Fixture.pinnedBrowser(), data.pin)
        }

        function test_nothingToShowStillPinsWithShift() {
            Fixture.setBrowsers([{ name: "firefox-esr", shortcut: "f", missing: true }])
            Fixture.setEarlierPin("firefox-esr")
            Fixture.setUrl("https://example.org/")
            keyClick(Qt.Key_F, Qt.ShiftModifier)
            compare(Fixture.launched(), [])
            verify(Fixture.hasLastPinnedTime())
            compare(Fixture.pinnedBrowser(), "")
        }

        // What the user chooses for is above the icons: the host, and the whole link shortened
        // in the middle. The header keeps its height from the pending picker to the ready one,
        // so the window does not jump when the link arrives.
        function test_headerShowsTheHostAndTheLink() {
            const header = findByName(picker, "linkHeader")
            const pendingHeight = header.height
            verify(!findByName(picker, "linkHost"), "no text while the link is routed")
            const link = "https://docs.example.org/a/very/long/path/that/goes/on/and/on/and/on"
                    + "/and/on/and/on/and/on?with=a&long=query#and-a-fragment-at-its-end"
            Fixture.setUrl(link)
            compare(findByName(picker, "linkHost").text, "docs.example.org")
            const line = findByName(picker, "linkText")
            compare(line.text, link)
            compare(line.elide, Text.ElideMiddle)
            verify(line.truncated, "a long link is shortened")
            verify(line.width <= picker.width, "inside the picker")
            compare(header.height, pendingHeight)
            const strip = findByName(picker, "browsersListView")
            verify(strip.mapToItem(picker, 0, 0).y >= header.y + header.height - 1,
                   "the icons are under it")
            // A click makes the whole link selectable.
            mouseClick(line)
            const field = findByName(picker, "linkField")
            verify(field, "the link is in a field")
            compare(field.text, link)
            compare(field.selectedText, link)
            compare(Fixture.launched(), [])
        }

        function test_linkWithoutHostShowsTheLink() {
            Fixture.setUrl("mailto:someone@example.org")
            compare(findByName(picker, "linkHost").text, "mailto:someone@example.org")
        }

        // Control+C copies the link and gives it up; the next link is offered.
        function test_controlCCopiesTheLink() {
            Fixture.offerLink("https://a.test/copied?x=1")
            Fixture.offerLink("https://b.test/")
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(Fixture.clipboardText(), "https://a.test/copied?x=1")
            compare(Fixture.launched(), [])
            compare(AppState.url, "https://b.test/")
            compare(findByName(picker, "linkHost").text, "b.test")
        }

        // The pin on a hovered icon opens the link and remembers its host for that browser,
        // in the user's file; the picker says so over the next waiting link.
        function test_pinOnTheIconRemembersTheSite() {
            Fixture.writeConfig("[[browsers]]\nname = \"firefox-esr\"\nshortcut = \"f\"\n\n"
                                + "[[browsers]]\nname = \"vivaldi\"\n")
            Fixture.offerLink("https://wiki.example.org/page")
            Fixture.offerLink("https://b.test/")
            // Away from the icons, wherever an earlier test left the pointer.
            mouseMove(picker, 2, 2)
            verify(findAllByName(picker, "rememberButton").length === 0, "no pin before a hover")
            const icons = findAllByName(picker, "iconButton")
            mouseMove(icons[1], 40, 40)
            tryVerify(() => findAllByName(picker, "rememberButton").length === 1, 2000,
                      "the hovered icon shows its pin")
            const area = findAllByName(picker, "rememberArea")[0]
            compare(area.Accessible.name, "Always open wiki.example.org in vivaldi")
            mouseMove(area, 13, 13)
            verify(findAllByName(picker, "rememberButton").length === 1, "the pin stays on its hover")
            mouseClick(area, 13, 13)
            compare(Fixture.launched(), ["vivaldi"])
            compare(Fixture.launchedLinks(), ["https://wiki.example.org/page"])
            compare(Fixture.configText(), "[[browsers]]\nname = \"firefox-esr\"\nshortcut = \"f\"\n\n"
                    + "[[browsers]]\nname = \"vivaldi\"\ndomains = [\"wiki.example.org\"]\n")
            const notice = findByName(picker, "rememberNotice")
            verify(notice && notice.visible, "the picker says what it did")
            verify(notice.text.startsWith("Added \"wiki.example.org\" to the domains of vivaldi"),
                   notice.text)
            compare(Fixture.notifications().length, 1)
        }

        // Control with the shortcut does the same from the keyboard.
        function test_controlWithTheShortcutRemembers() {
            Fixture.writeConfig("[[browsers]]\nname = \"firefox-esr\"\nshortcut = \"f\"\n")
            Fixture.setUrl("https://news.example.org/")
            keyClick(Qt.Key_F, Qt.ControlModifier)
            compare(Fixture.launched(), ["firefox-esr"])
            compare(Fixture.configText(), "[[browsers]]\nname = \"firefox-esr\"\nshortcut = \"f\"\n"
                    + "domains = [\"news.example.org\"]\n")
        }
    }
}
