/* A stand-in for the desktop's notification service: it owns org.freedesktop.Notifications on
 * the session bus it is started on, answers Notify as a real one does, and writes the calls to
 * the file named by its argument, one JSON line {"app": .., "summary": .., "body": ..} each,
 * the whole file rewritten at once so a reader never sees half a line. The file appears (empty)
 * once it has the name; it ends when it loses the name or after a bounded time.
 *
 * Run with gjs; the tests stop it by its pid. */

const { Gio, GLib } = imports.gi;

const INTERFACE_XML = `
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>`;
const LIFETIME_SECONDS = 600;

const loop = new GLib.MainLoop(null, false);
const record = ARGV[0];
const calls = [];
let next = 1;
const write = () => GLib.file_set_contents(record, calls.map(c => `${c}\n`).join(''));
const service = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, {
    Notify(app, replacesId, icon, summary, body) {
        calls.push(JSON.stringify({ app, icon, summary, body }));
        write();
        return next++;
    },
    GetCapabilities() {
        return ['body'];
    },
    GetServerInformation() {
        return ['stand-in', 'corvane tests', '1', '1.2'];
    },
});
service.export(Gio.DBus.session, '/org/freedesktop/Notifications');
Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.freedesktop.Notifications',
    Gio.BusNameOwnerFlags.NONE, write, () => loop.quit());
GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, LIFETIME_SECONDS, () => {
    loop.quit();
    return GLib.SOURCE_REMOVE;
});
loop.run();
