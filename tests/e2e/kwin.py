"""A private KDE Plasma window manager for end-to-end tests: a session bus of its own, KWin on a
virtual output, native Wayland windows under chosen app ids, and the focus moved and read
through KWin's own scripting interface.

Everything runs as an ordinary account (DesktopSession(unprivileged=True)). The bus is started
with a configuration that names no service folders, so nothing is D-Bus-activated behind the
test's back: every process of the session is one this module started, and each is stopped by
its pid. Bus calls go through `gdbus` (libglib2.0-bin), as the session's account.

Facts this relies on, checked on KWin 5.27:
- Debian's /usr/bin/kwin_wayland carries file capabilities that a sandbox may refuse to
  execute; a plain copy runs, but only under the name `kwin_wayland` (its built-in platform
  plugin refuses to load otherwise).
- foot dies with a division by zero on KWin's virtual output (the output reports no physical
  size), so the windows are GTK 3 windows run by gjs, whose Wayland app id is the program
  name set with GLib.set_prgname(). KWin gives them desktopFileName = resourceClass = the app
  id, resourceName = the executable's name (`gjs-console`) and the client's pid.
- KWin activates a new window when it maps, and passes through a null window when the active
  one closes.
- loadScript(path, name) answers the script's id, or -1 when a script of that name is loaded.
  KWin 5.27 registers the script's object at `/<id>` and picks the id as the number of scripts
  loaded, so after an unload a new script can get the id (and path) of one still loaded; its
  own path then runs the other one. `/Scripting start()` runs every loaded script that is not
  running yet.
- KWin owns org.kde.KWin on the bus before it offers /Scripting.
- callDBus sends a JavaScript number as an int32; KWin's calls come from the unique name that
  owns org.kde.KWin.

And on KWin 6.3 (Debian 13): the script's object is at /Scripting/Script<id>; the window runner
(/WindowsRunner) is a plugin in kwin-common, which kwin-wayland no longer pulls in; the copy
of kwin_wayland runs as the original does.
"""

import itertools
import re
import shutil
import subprocess

from session import (SESSION_BUS_CONFIG, DesktopSession, SessionBusCalls, stop_process,
                     wait_for)

FOCUS_SCRIPT_NAME = "corvane-focus"
KWIN_NAME = "org.kde.KWin"
SCRIPTING = "org.kde.kwin.Scripting"


# A GTK 3 window whose Wayland app id is its first argument and whose title is its second, so
# that KWin's window list tells it from another window of the same application.
WINDOW_PROGRAM = """
imports.gi.versions.Gtk = "3.0";
const {GLib, Gtk} = imports.gi;
GLib.set_prgname(ARGV[0]);
Gtk.init(null);
const window = new Gtk.Window({title: ARGV[1], default_width: 320, default_height: 200});
window.add(new Gtk.Label({label: ARGV[1]}));
window.connect("destroy", () => Gtk.main_quit());
window.show_all();
Gtk.main();
"""

# Makes one window active, as the task manager does (it sets the same property), and unloads
# itself once KWin reports that window active: the unload is how the test hears it.
ACTIVATE_SCRIPT = """
var target = {uuid!r};
var self = {name!r};
function activeWindow() {{
    return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}}
function confirm() {{
    var active = activeWindow();
    if (active && String(active.internalId) === target) {{
        callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", self);
    }}
}}
(workspace.windowActivated || workspace.clientActivated).connect(confirm);
var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < windows.length; ++i) {{
    if (String(windows[i].internalId) === target) {{
        if (workspace.activeWindow !== undefined) {{
            workspace.activeWindow = windows[i];
        }} else {{
            workspace.activeClient = windows[i];
        }}
    }}
}}
confirm();
"""


def missing_programs():
    """The programs a KWin session needs that this machine lacks."""
    return [name for name in ("kwin_wayland", "dbus-daemon")
            if shutil.which(name) is None]


class KWinWindow:
    """A native window of the session: its process, app id and KWin's id for it."""

    def __init__(self, process, app_id, uuid):
        self.process = process
        self.app_id = app_id
        self.uuid = uuid

    @property
    def pid(self):
        return self.process.pid


class KWinSession(SessionBusCalls, DesktopSession):
    """KWin on a virtual output with its own session bus."""

    def __init__(self):
        super().__init__(unprivileged=True)
        self.bus = None
        self.kwin = None
        self.bus_socket = self.runtime_dir / "bus"
        self.bus_address = f"unix:path={self.bus_socket}"
        self.socket_name = f"corvane-kwin-{self.root.name.rsplit('-', 1)[-1]}"
        self.window_titles = itertools.count(1)
        self.scripts = itertools.count(1)
        kwin_dir = self.root / "kwin"
        kwin_dir.mkdir()
        # The copy drops the file capabilities; the name must stay kwin_wayland.
        self.kwin_program = kwin_dir / "kwin_wayland"
        shutil.copyfile(shutil.which("kwin_wayland"), self.kwin_program)
        self.kwin_program.chmod(0o755)
        self.window_program = self.root / "window.js"
        self.window_program.write_text(WINDOW_PROGRAM)
        self.give_to_user(self.root)
        try:
            self._start_bus()
            self._start_kwin()
        except BaseException:
            self.stop()  # nothing started may outlive a failed start
            raise

    # --- environment -------------------------------------------------------------------

    def env(self, **extra):
        """The environment of a program run inside the session: Wayland only, no X display."""
        extra.setdefault("WAYLAND_DISPLAY", self.socket_name)
        extra.setdefault("DBUS_SESSION_BUS_ADDRESS", self.bus_address)
        extra.setdefault("XDG_SESSION_TYPE", "wayland")
        extra.setdefault("XDG_CURRENT_DESKTOP", "KDE")
        extra.setdefault("QT_QPA_PLATFORM", "wayland")
        extra["DISPLAY"] = None
        return super().env(**extra)

    # --- servers -------------------------------------------------------------------------

    def _server(self, args, log_name, env):
        """Starts the bus or KWin as the session's account, its output appended to a log."""
        uid, gid = self.user
        with open(self.root / log_name, "ab") as log:
            return subprocess.Popen([str(a) for a in args], env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True, user=uid, group=gid,
                                    extra_groups=[])

    def _start_bus(self):
        config = self.root / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(socket=self.bus_socket))
        self.bus = self._server(["dbus-daemon", "--nofork", "--nopidfile",
                                 f"--config-file={config}"], "session-bus.log", self.env())

        def answers():
            if self.bus.poll() is not None:
                raise AssertionError(f"dbus-daemon exited with {self.bus.returncode}: "
                                     + self.log("session-bus.log"))
            return self.bus_socket.exists() and self.call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId",
                check=False).returncode == 0

        wait_for(answers, timeout=20, what="the private session bus")

    def _start_kwin(self):
        # KWin's own data (effects, decorations, scripts) is in the system's folders; it is
        # no client, so it gets no Wayland display or Qt platform of the session.
        env = self.env(XDG_DATA_DIRS=f"{self.data_dir}:/usr/local/share:/usr/share",
                       WAYLAND_DISPLAY=None, QT_QPA_PLATFORM=None)
        self.kwin = self._server(
            [self.kwin_program, "--virtual", "--socket", self.socket_name, "--no-lockscreen",
             "--width", "1280", "--height", "800"], "kwin.log", env)

        def ready():
            if self.kwin.poll() is not None:
                raise AssertionError(f"kwin_wayland exited with {self.kwin.returncode}: "
                                     + self.log("kwin.log")[-3000:])
            # KWin takes its bus name early in its start and offers /Scripting only later.
            return ((self.runtime_dir / self.socket_name).exists()
                    and self.call(KWIN_NAME, "/Scripting", f"{SCRIPTING}.isScriptLoaded",
                                  FOCUS_SCRIPT_NAME, check=False).returncode == 0)

        try:
            wait_for(ready, timeout=60, interval=0.2, what="KWin to start")
        except AssertionError as error:
            raise AssertionError(f"{error}; KWin's log ends with "
                                 f"{self.log('kwin.log')[-3000:]!r}")

    def restart_kwin(self):
        """Stops KWin (its windows go with it) and starts it again on the same socket name and
        bus, as after a crash of the window manager."""
        stop_process(self.kwin, timeout=15)
        self.kwin = None
        wait_for(lambda: self.name_owner(KWIN_NAME) is None, what=f"{KWIN_NAME} to go")
        self._start_kwin()

    def stop_servers(self):
        # KWin before the bus it talks to.
        for attribute in ("kwin", "bus"):
            process = getattr(self, attribute)
            if process:
                stop_process(process, timeout=15)
                setattr(self, attribute, None)

    def log(self, name):
        path = self.root / name
        return path.read_text(errors="replace") if path.exists() else ""

    # --- scripts -------------------------------------------------------------------------

    def script_loaded(self, name=FOCUS_SCRIPT_NAME):
        """Whether KWin has a script of that name loaded."""
        reply = self.call(KWIN_NAME, "/Scripting", f"{SCRIPTING}.isScriptLoaded", name)
        return reply.stdout.strip() == "(true,)"

    def load_script(self, path, name):
        """Loads a script file into KWin and runs it through its own object; returns its id."""
        reply = self.call(KWIN_NAME, "/Scripting", f"{SCRIPTING}.loadScript", str(path), name)
        match = re.fullmatch(r"\((-?\d+),\)", reply.stdout.strip())
        if not match or int(match.group(1)) < 0:
            raise AssertionError(f"KWin did not load {path} as {name}: {reply.stdout.strip()}")
        script_id = int(match.group(1))
        # KWin 5 registers the script at /<id>, KWin 6 at /Scripting/Script<id>.
        for path_of_script in (f"/Scripting/Script{script_id}", f"/{script_id}"):
            if self.call(KWIN_NAME, path_of_script, "org.kde.kwin.Script.run",
                         check=False).returncode == 0:
                return script_id
        raise AssertionError(f"KWin offers no object to run script {script_id} ({name})")

    def unload_script(self, name):
        self.call(KWIN_NAME, "/Scripting", f"{SCRIPTING}.unloadScript", name)

    # --- windows ---------------------------------------------------------------------------

    def window_ids(self, title):
        """KWin's ids of the windows with exactly this title, through its window runner (what
        KRunner asks)."""
        reply = self.call(KWIN_NAME, "/WindowsRunner", "org.kde.krunner1.Match", title,
                          check=False)
        return [uuid for uuid, found in re.findall(
                r"\('\d+_(\{[0-9a-f-]+\})', '((?:[^'\\]|\\.)*)'", reply.stdout)
                if found == title]

    def window_info(self, uuid):
        """Part of what KWin tells about a window: {"desktopFile", "resourceClass",
        "resourceName", "caption"} as strings."""
        reply = self.call(KWIN_NAME, "/KWin", "org.kde.KWin.getWindowInfo", uuid).stdout
        return dict(re.findall(r"'(desktopFile|resourceClass|resourceName|caption)': "
                               r"<'((?:[^'\\]|\\.)*)'>", reply))

    def open_window(self, app_id):
        """A native Wayland window (GTK 3, run by gjs) with that app id, returned once KWin
        lists it. KWin makes a new window active as it maps."""
        title = f"corvane-window-{next(self.window_titles)}"
        process = self.start(["gjs", self.window_program, app_id, title], GDK_BACKEND="wayland",
                             NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                             XDG_DATA_DIRS=f"{self.data_dir}:/usr/local/share:/usr/share")

        def listed():
            if process.poll() is not None:
                raise AssertionError(f"the window of {app_id} exited with {process.returncode}: "
                                     + process.stderr_path.read_text(errors="replace"))
            return self.window_ids(title)

        uuids = wait_for(listed, timeout=30, interval=0.1, what=f"KWin to list {title}")
        window = KWinWindow(process, app_id, uuids[0])
        desktop_file = self.window_info(window.uuid).get("desktopFile")
        if desktop_file != app_id:
            raise AssertionError(f"KWin names the window of {app_id} {desktop_file!r}")
        return window

    def request_activation(self, window):
        """Has KWin run a short script that makes the window active (and then unloads itself);
        returns the script's name without waiting for the activation."""
        name = f"corvane-test-activate-{next(self.scripts)}"
        script = self.root / f"{name}.js"
        script.write_text(ACTIVATE_SCRIPT.format(uuid=window.uuid, name=name))
        self.give_to_user(script)
        self.load_script(script, name)
        return name

    def activate(self, window):
        """Makes the window active through a short script in KWin and waits until KWin reports
        it active."""
        name = self.request_activation(window)
        try:
            wait_for(lambda: not self.script_loaded(name), interval=0.1,
                     what=f"KWin to activate the window of {window.app_id}")
        finally:
            if self.script_loaded(name):
                self.unload_script(name)


def start_kwin_session():
    """A running KWin session; call stop() on it (for instance through addCleanup)."""
    return KWinSession()
