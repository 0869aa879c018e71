pragma Singleton
import QtQuick
import Corvane.Ui

// The palette of both views: dark and see-through with an amber accent.
QtObject {
    readonly property color accent: "#E0AB00"
    readonly property color primaryText: "#DCDCDC"
    readonly property color secondaryText: "#A0A0AA"
    readonly property color cardBackground: Qt.rgba(0, 0, 0, 0.3)
    readonly property color orange: "#FF9500"
    // Stands in for the blurred desktop when no compositor blurs behind the window.
    readonly property color windowBackground: Qt.rgba(0.16, 0.16, 0.18, 0.94)

    function withAlpha(base, alpha) {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }
}
