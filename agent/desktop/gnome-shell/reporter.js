/* Corvane focus reporter: the body both forms of the extension share. The build writes each
 * form's extension.js around it (43/ for GNOME 43-44, whose loader cannot read modules; 45/ the
 * ES module of 45 and later), so the behaviour is written once.
 *
 * GNOME offers Wayland clients no way to learn the focused window, so the Shell itself reports
 * it to corvane-agent over the session bus, with the workspace in front. The agent trusts a
 * report only when the name below is owned by the same connection as org.gnome.Shell, which
 * holds because an extension shares the Shell's session-bus connection.
 *
 * metadata.json keeps the extension running on the lock screen ("unlock-dialog"): disabled
 * there, its name would vanish and come back at each lock, and the agent would take the window
 * found in front again at unlock for a new activation. It shows nothing, so there is nothing
 * to hide from the lock screen. It uses Gio, GLib, Meta and Shell. */

const BUS_NAME = 'org.corvane.agent.GnomeShell';
const OBJECT_PATH = '/org/corvane/agent/GnomeShell';
const INTERFACE_XML = `
<node>
  <interface name="org.corvane.agent.GnomeShell">
    <method name="GetFocus">
      <arg type="s" name="appId" direction="out"/>
      <arg type="s" name="wmClass" direction="out"/>
      <arg type="s" name="wmClassInstance" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
    </method>
    <method name="GetWorkspace">
      <arg type="u" name="number" direction="out"/>
      <arg type="s" name="name" direction="out"/>
    </method>
    <signal name="FocusChanged">
      <arg type="s" name="appId"/>
      <arg type="s" name="wmClass"/>
      <arg type="s" name="wmClassInstance"/>
      <arg type="u" name="pid"/>
    </signal>
    <signal name="WorkspaceChanged">
      <arg type="u" name="number"/>
      <arg type="s" name="name"/>
    </signal>
  </interface>
</node>`;

function describe(window) {
    if (!window)
        return ['', '', '', 0];
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    // A window-backed app's id ("window:N") names no desktop file the agent could look up.
    const appId = app && !app.is_window_backed() ? app.get_id() ?? '' : '';
    const pid = window.get_pid();
    return [
        appId,
        window.get_wm_class() ?? '',
        window.get_wm_class_instance() ?? '',
        Number.isInteger(pid) && pid > 0 ? pid : 0,
    ];
}

// The workspace in front, numbered from 1 as the Shell shows them, and its name.
function workspaceNow() {
    const index = global.workspace_manager.get_active_workspace_index();
    return [index + 1, Meta.prefs_get_workspace_name(index) ?? ''];
}

class FocusReporter {
    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        // Owned on the Shell's own connection (not a new one): that is what the agent checks.
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        this._focusId = global.display.connect('notify::focus-window', () => {
            const window = global.display.focus_window;
            // Focus passes through "none" between windows; only a real window is news.
            if (window)
                this._dbus.emit_signal('FocusChanged',
                    new GLib.Variant('(sssu)', describe(window)));
        });
        this._workspaceId = global.workspace_manager.connect('active-workspace-changed', () => {
            this._dbus.emit_signal('WorkspaceChanged', new GLib.Variant('(us)', workspaceNow()));
        });
    }

    disable() {
        global.workspace_manager.disconnect(this._workspaceId);
        global.display.disconnect(this._focusId);
        Gio.bus_unown_name(this._nameId);
        this._dbus.unexport();
        this._dbus = null;
    }

    GetFocus() {
        return describe(global.display.focus_window);
    }

    GetWorkspace() {
        return workspaceNow();
    }
}
