// Reports the window in front to corvane-agent. The agent loads this script through KWin's
// /Scripting interface; a KWin script can call D-Bus but not offer a service, so the agent owns
// the name and this script calls it.

var AGENT_SERVICE = "org.corvane.agent";
var AGENT_PATH = "/org/corvane/agent";
var AGENT_INTERFACE = "org.corvane.agent.KWin";

// KWin 6 renamed clients to windows; a script that looks for both runs on either.
var activatedSignal = workspace.windowActivated || workspace.clientActivated;

function text(value) {
    // Every argument goes out as a string so that the call's signature is "ssss" whatever type
    // the engine gives a property: callDBus sends a number as an int32 (pid), and older KWin 5
    // releases gave resourceClass as a byte array.
    if (value === undefined || value === null) {
        return "";
    }
    return String(value);
}

function report(window) {
    // Focus on its way between windows passes through null: nothing is in front then.
    if (!window) {
        return;
    }
    callDBus(AGENT_SERVICE, AGENT_PATH, AGENT_INTERFACE, "WindowActivated",
             text(window.desktopFileName), text(window.resourceClass),
             text(window.resourceName), text(window.pid));
}

// The virtual desktop in front: a VirtualDesktop in KWin 6, its number (with names by
// desktopName) in KWin 5. Numbered from 1, as KWin shows them.
function reportDesktop() {
    var current = workspace.currentDesktop;
    var number = "";
    var name = "";
    if (current !== null && typeof current === "object") {
        number = text(current.x11DesktopNumber);
        name = text(current.name);
    } else if (current !== undefined && current !== null) {
        number = text(current);
        name = typeof workspace.desktopName === "function" ? text(workspace.desktopName(current)) : "";
    }
    callDBus(AGENT_SERVICE, AGENT_PATH, AGENT_INTERFACE, "WorkspaceChanged", number, name);
}

activatedSignal.connect(report);
workspace.currentDesktopChanged.connect(reportDesktop);
// Before the window in front, so that its record names the desktop.
reportDesktop();

// The agent usually starts after the session's first windows: what is in front already would
// otherwise stay unknown until the next activation. With nothing in front the script says so
// (all four empty), so that the agent knows it sees focus from now on.
var active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
if (active) {
    report(active);
} else {
    callDBus(AGENT_SERVICE, AGENT_PATH, AGENT_INTERFACE, "WindowActivated", "", "", "", "");
}
