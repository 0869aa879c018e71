/* Test-only: the Shell refuses org.gnome.Shell.Eval since 41, so the end-to-end tests reach
 * the window list and the focus through this extension, which the test harness installs into
 * its temporary session and nowhere else. It exports on the Shell's own connection and owns no
 * name: callers address it as org.gnome.Shell. This is the ES module form of GNOME 45 and later;
 * ../43 holds the same helper for 43-44. */

import Gio from 'gi://Gio';
import Shell from 'gi://Shell';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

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
}

export default class HelperExtension extends Extension {
    enable() {
        this._helper = new Helper();
        this._helper.enable();
    }

    disable() {
        this._helper.disable();
        this._helper = null;
    }
}
