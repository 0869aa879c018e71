/* Test-only: the Shell refuses org.gnome.Shell.Eval since 41, so the end-to-end tests reach
 * the window list and the focus through this extension, which the test harness installs into
 * its temporary session and nowhere else. It exports on the Shell's own connection and owns no
 * name: callers address it as org.gnome.Shell. The harness (gnome.py) writes the extension of
 * each Shell's form around this body: GNOME 43-44's imports and init(), or 45's ES module. It
 * uses Gio, Shell and Main. */

const OBJECT_PATH = '/org/corvane/e2e/ShellHelper';
const INTERFACE_XML = `
<node>
  <interface name="org.corvane.e2e.ShellHelper">
    <method name="Windows">
      <arg type="a(sssub)" name="windows" direction="out"/>
    </method>
    <method name="Ready">
      <arg type="b" name="ready" direction="out"/>
    </method>
    <method name="HasApp">
      <arg type="s" name="desktopId" direction="in"/>
      <arg type="b" name="known" direction="out"/>
    </method>
    <method name="Activate">
      <arg type="u" name="pid" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="SwitchWorkspace">
      <arg type="u" name="index" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
  </interface>
</node>`;

function windows() {
    // Only windows with an actor: a Wayland client's window has one from its first frame on.
    return global.get_window_actors().map(actor => actor.meta_window);
}

class Helper {
    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        // A session starts in the overview, where a newly mapped window does not take the
        // focus; the tests start from the desktop, as a user who has closed it.
        if (Main.layoutManager._startingUp) {
            this._startupId = Main.layoutManager.connect('startup-complete',
                () => Main.overview.hide());
        } else {
            Main.overview.hide();
        }
    }

    disable() {
        if (this._startupId)
            Main.layoutManager.disconnect(this._startupId);
        this._dbus.unexport();
        this._dbus = null;
    }

    /* (wm class, title, wm class instance, pid, focused) of each mapped window. */
    Windows() {
        const focus = global.display.focus_window;
        return windows().map(window => [
            window.get_wm_class() ?? '', window.get_title() ?? '',
            window.get_wm_class_instance() ?? '', Math.max(window.get_pid(), 0),
            window === focus,
        ]);
    }

    /* True once the Shell has started and shows the desktop. */
    Ready() {
        return !Main.layoutManager._startingUp && !Main.overview.visible &&
            !Main.overview.animationInProgress;
    }

    /* Whether the Shell's application list holds that desktop file id yet: it reloads the
     * list some time after a desktop entry appears. */
    HasApp(desktopId) {
        return Shell.AppSystem.get_default().lookup_app(desktopId) !== null;
    }

    /* Activates the window of that client as a click in the overview or Alt+Tab does. */
    Activate(pid) {
        const window = windows().find(w => w.get_pid() === pid);
        if (!window)
            return false;
        Main.activateWindow(window, global.get_current_time());
        return true;
    }

    /* Brings the workspace of that index (from 0) to the front, as a switch by the user. */
    SwitchWorkspace(index) {
        const workspace = global.workspace_manager.get_workspace_by_index(index);
        if (!workspace)
            return false;
        workspace.activate(global.get_current_time());
        return true;
    }
}
