/* A program posing as Corvane's GNOME Shell extension: it owns org.corvane.agent.GnomeShell on
 * a bus connection of its own (not the Shell's), answers GetFocus and keeps emitting
 * FocusChanged, alternating between the identities given as arguments, each one an
 * "appId:wmClass" pair. It prints "owned" once it has the name and "emitted N" after each
 * signal; it stops after a bounded number of signals or when it loses the name.
 *
 * Run with gjs; the tests stop it by its pid. */

const { Gio, GLib } = imports.gi;

const BUS_NAME = 'org.corvane.agent.GnomeShell';
const OBJECT_PATH = '/org/corvane/agent/GnomeShell';
const INTERFACE_XML = `
<node>
  <interface name="org.corvane.agent.GnomeShell">
    <method name="GetFocus">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="u" direction="out"/>
    </method>
    <signal name="FocusChanged">
      <arg type="s"/><arg type="s"/><arg type="s"/><arg type="u"/>
    </signal>
  </interface>
</node>`;
const INTERVAL_MS = 100;
const MAX_SIGNALS = 600;

const identities = ARGV.map(pair => {
    const [appId, wmClass] = pair.split(':');
    return [appId, wmClass, wmClass, 0];
});
const loop = new GLib.MainLoop(null, false);
const connection = Gio.DBus.session;
const service = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, {
    GetFocus() {
        print('GetFocus');
        return identities[0];
    },
});
service.export(connection, OBJECT_PATH);

let emitted = 0;
Gio.bus_own_name_on_connection(connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
    () => {
        print('owned');
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, INTERVAL_MS, () => {
            service.emit_signal('FocusChanged', new GLib.Variant('(sssu)',
                identities[emitted % identities.length]));
            connection.flush_sync(null);
            emitted += 1;
            print(`emitted ${emitted}`);
            if (emitted >= MAX_SIGNALS) {
                loop.quit();
                return GLib.SOURCE_REMOVE;
            }
            return GLib.SOURCE_CONTINUE;
        });
    },
    () => {
        print('lost');
        loop.quit();
    });
loop.run();
