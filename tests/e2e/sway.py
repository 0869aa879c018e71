"""A private Sway session for end-to-end tests: Sway headless with a fixed configuration, native
Wayland windows (foot) under chosen app ids, focus read and moved through Sway's IPC, and keys
typed with wtype.

Sway refuses to run as root, so the session, Sway and every program started in it run as an
ordinary account (see DesktopSession(unprivileged=True)). Nothing here touches the real user's
files or display: every path lives under the session's temporary tree and every process started
is stopped by its pid in SwaySession.stop().
"""

import array
import ctypes
import json
import mmap
import os
import signal
import socket
import struct
import subprocess
import sys
from pathlib import Path

from session import DesktopSession, stop_process, wait_for

# No bar, no wallpaper and no XWayland: nothing starts that the test did not ask for. A window
# that asks to be activated with a valid token gets the focus (Sway's default only marks it
# urgent), and the pointer never moves the focus.
SWAY_CONFIG = """\
xwayland disable
focus_follows_mouse no
focus_on_window_activation focus
default_border none
default_floating_border none
output * resolution 1280x800
"""

# Everything foot needs is here; the font is fonts-dejavu-core's.
FOOT_CONFIG = """\
[main]
font=DejaVu Sans Mono:size=10
[bell]
urgent=no
notify=no
"""


PR_SET_PDEATHSIG = 1


def end_with_parent():
    """In a child before exec: SIGTERM when the test process dies without stopping it (killed
    at a timeout), so that no compositor outlives its test on a shared machine."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_headless_compositor(session, argv, log, append=False):
    """A wlroots compositor of `session` on the headless backend, as its unprivileged user, its
    output in `log`."""
    env = session.env(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
    with open(log, "ab" if append else "wb") as out:
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                user=session.user[0], group=session.user[1], extra_groups=[],
                                preexec_fn=end_with_parent)


class WaylandClient:
    """A Wayland client speaking the wire protocol itself: enough to ask the compositor for an
    xdg-activation token, as a launcher does before it starts a program, and to map a window
    that takes the focus with a token, as a started program does."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(str(path))
        self.buffer = b""
        self.seat = self.input_serial = None
        self.next_id = 2
        self.globals = {}
        self.handlers = {}
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        self.handlers[(self.registry, 0)] = self._global
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def send(self, object_id, opcode, payload=b"", fds=()):
        header = struct.pack("<II", object_id, (8 + len(payload)) << 16 | opcode)
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.socket.sendmsg([header + payload], ancillary)

    def dispatch(self):
        """Reads what the compositor sent and runs the handlers; False once it hung up."""
        data = self.socket.recv(65536)
        if not data:
            return False
        self.buffer += data
        while len(self.buffer) >= 8:
            object_id, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            payload, self.buffer = self.buffer[8:size], self.buffer[size:]
            if object_id == 1 and word & 0xFFFF == 0:
                raise RuntimeError(f"Wayland protocol error: {payload!r}")
            handler = self.handlers.get((object_id, word & 0xFFFF))
            if handler:
                handler(payload)
        return True

    def roundtrip(self):
        callback, done = self.new_id(), []
        self.handlers[(callback, 0)] = done.append
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        while not done:
            if not self.dispatch():
                raise RuntimeError("the compositor closed the connection")

    def _global(self, payload):
        name, length = struct.unpack_from("<II", payload)
        interface = payload[8:8 + length - 1].decode()
        version = struct.unpack_from("<I", payload, 8 + length + (-length % 4))[0]
        self.globals[interface] = (name, version)

    def bind(self, interface, version):
        name, offered = self.globals[interface]
        object_id = self.new_id()
        self.send(self.registry, 0, struct.pack("<I", name) + self.string(interface)
                  + struct.pack("<II", min(version, offered), object_id))
        return object_id

    def watch_keyboard(self):
        """Follows the first seat's keyboard: `input_serial` is then the serial of the latest
        keyboard focus or key this client got, what a launcher's token is asked for with."""
        self.seat = self.bind("wl_seat", 1)
        keyboard = self.new_id()
        self.send(self.seat, 1, struct.pack("<I", keyboard))  # get_keyboard

        def serial(payload):
            self.input_serial = struct.unpack_from("<I", payload)[0]

        self.handlers[(keyboard, 1)] = serial  # enter
        self.handlers[(keyboard, 3)] = serial  # key
        self.roundtrip()

    def activation_token(self, app_id=None, surface=None):
        """A fresh token from xdg_activation_v1: for the latest input event on `surface` (see
        watch_keyboard) when one is given, else with no input event behind it."""
        activation = self.bind("xdg_activation_v1", 1)
        token, done = self.new_id(), []
        self.handlers[(token, 0)] = done.append
        self.send(activation, 1, struct.pack("<I", token))  # get_activation_token
        if surface is not None and self.input_serial is not None:
            self.send(token, 0, struct.pack("<II", self.input_serial, self.seat))  # set_serial
            self.send(token, 2, struct.pack("<I", surface))  # set_surface
        if app_id:
            self.send(token, 1, self.string(app_id))  # set_app_id
        self.send(token, 3)  # commit
        while not done:
            if not self.dispatch():
                raise RuntimeError("the compositor closed the connection")
        self.send(token, 4)  # destroy
        length = struct.unpack_from("<I", done[0])[0]
        return done[0][4:4 + length - 1].decode()

    def map_window(self, app_id, width=200, height=100):
        """Maps an xdg toplevel with this app_id (a plain grey buffer); returns its wl_surface."""
        compositor = self.bind("wl_compositor", 1)
        shm = self.bind("wl_shm", 1)
        wm_base = self.bind("xdg_wm_base", 1)
        self.handlers[(wm_base, 0)] = lambda payload: self.send(wm_base, 3, payload)  # pong
        surface = self.new_id()
        self.send(compositor, 0, struct.pack("<I", surface))
        xdg_surface = self.new_id()
        self.send(wm_base, 2, struct.pack("<II", xdg_surface, surface))
        toplevel = self.new_id()
        self.send(xdg_surface, 1, struct.pack("<I", toplevel))
        self.send(toplevel, 3, self.string(app_id))  # set_app_id
        configured = []

        def configure(payload):
            self.send(xdg_surface, 4, payload)  # ack_configure
            configured.append(payload)

        self.handlers[(xdg_surface, 0)] = configure
        self.send(surface, 6)  # commit: ask for the first configure
        while not configured:
            if not self.dispatch():
                raise RuntimeError("the compositor closed the connection")
        stride = width * 4
        fd = os.memfd_create("window", 0)
        os.ftruncate(fd, stride * height)
        with mmap.mmap(fd, stride * height) as pixels:
            pixels.write(b"\x80" * (stride * height))
        pool = self.new_id()
        self.send(shm, 0, struct.pack("<Ii", pool, stride * height), fds=[fd])
        os.close(fd)
        buffer = self.new_id()
        self.send(pool, 0, struct.pack("<IiiiiI", buffer, 0, width, height, stride, 1))
        self.send(surface, 1, struct.pack("<Iii", buffer, 0, 0))  # attach
        self.send(surface, 2, struct.pack("<iiii", 0, 0, width, height))  # damage
        self.send(surface, 6)  # commit: mapped
        self.roundtrip()
        return surface

    def activate(self, token, surface):
        """xdg_activation_v1.activate: the window asks for the focus with `token`."""
        activation = self.bind("xdg_activation_v1", 1)
        self.send(activation, 2, self.string(token) + struct.pack("<I", surface))
        self.roundtrip()

    @staticmethod
    def read_string(payload):
        length = struct.unpack_from("<I", payload)[0]
        return payload[4:4 + length - 1].decode(errors="replace") if length else ""

    def toplevels(self):
        """{handle: {"app_id", "title", "activated"}} of every toplevel as the compositor lists
        it through wlr-foreign-toplevel-management, each as its last "done" left it: what a
        task bar sees, on a compositor without an IPC of its own (labwc)."""
        manager = self.bind("zwlr_foreign_toplevel_manager_v1", 3)
        pending, shown = {}, {}

        def new_toplevel(payload):
            handle = struct.unpack_from("<I", payload)[0]
            fields = pending[handle] = {"app_id": "", "title": "", "activated": False}

            def state(payload):
                length = struct.unpack_from("<I", payload)[0]
                states = struct.unpack_from(f"<{length // 4}I", payload, 4)
                fields["activated"] = 2 in states

            self.handlers[(handle, 0)] = lambda p: fields.update(title=self.read_string(p))
            self.handlers[(handle, 1)] = lambda p: fields.update(app_id=self.read_string(p))
            self.handlers[(handle, 4)] = state
            self.handlers[(handle, 5)] = lambda p: shown.update({handle: dict(fields)})
            self.handlers[(handle, 6)] = lambda p: shown.pop(handle, None)

        self.handlers[(manager, 0)] = new_toplevel
        # The handles come after the bind, their first batch of changes after them.
        self.roundtrip()
        self.roundtrip()
        return shown

    def activate_toplevel(self, handle):
        """zwlr_foreign_toplevel_handle_v1.activate on the first seat, as a task bar's click."""
        seat = self.bind("wl_seat", 1)
        self.send(handle, 4, struct.pack("<I", seat))
        self.roundtrip()

    def seat_capabilities(self):
        """The first seat's capabilities (1 pointer, 2 keyboard, 4 touch)."""
        seat, capabilities = self.bind("wl_seat", 1), []
        self.handlers[(seat, 0)] = lambda p: capabilities.append(struct.unpack_from("<I", p)[0])
        self.roundtrip()
        return capabilities[-1] if capabilities else 0


def run_activated_window(app_id):
    """A program's window as a launched application shows it: mapped with the app_id, then
    activated with the XDG_ACTIVATION_TOKEN it was started with (if any); it stays until the
    compositor goes away."""
    client = WaylandClient(Path(os.environ["XDG_RUNTIME_DIR"]) / os.environ["WAYLAND_DISPLAY"])
    surface = client.map_window(app_id)
    token = os.environ.pop("XDG_ACTIVATION_TOKEN", None)
    if token:
        client.activate(token, surface)
    while client.dispatch():
        pass


class SwaySession(DesktopSession):
    """Sway on the headless backend, with the session's programs as its clients."""

    def __init__(self, extra_config=""):
        """`extra_config`: lines appended to the configuration, such as focus rules."""
        super().__init__(unprivileged=True)
        self.sway = None
        self.launcher = None
        self.wayland_display = None
        self.swaysock = None
        self.config_path = self.root / "sway.config"
        self.config_path.write_text(SWAY_CONFIG + extra_config)
        self.foot_config = self.root / "foot.ini"
        self.foot_config.write_text(FOOT_CONFIG)
        self.give_to_user(self.config_path)
        self.give_to_user(self.foot_config)
        try:
            self.start_compositor()
        except BaseException:
            self.stop()  # nothing started may outlive a failed start
            raise

    # --- environment -------------------------------------------------------------------

    def env(self, **extra):
        """The environment of a Wayland client of the session (no DISPLAY: there is no X)."""
        values = {"WAYLAND_DISPLAY": self.wayland_display, "SWAYSOCK": self.swaysock,
                  "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway",
                  "DISPLAY": None}
        values.update(extra)
        return super().env(**values)

    # --- the compositor ------------------------------------------------------------------

    def start_compositor(self):
        """Starts Sway; in a session whose display is None it takes the first free name."""
        self.sway = start_headless_compositor(self, ["sway", "-c", str(self.config_path)],
                                              self.root / "sway.log")

        def sockets():
            if self.sway.poll() is not None:
                raise AssertionError(f"sway exited with status {self.sway.returncode}: "
                                     + (self.root / "sway.log").read_text(errors="replace"))
            displays = [p for p in self.runtime_dir.glob("wayland-*")
                        if not p.name.endswith(".lock")]
            ipc = list(self.runtime_dir.glob(f"sway-ipc.*.{self.sway.pid}.sock"))
            return (displays[0], ipc[0]) if displays and ipc else None

        display, ipc = wait_for(sockets, timeout=30, what="Sway's Wayland and IPC sockets")
        self.wayland_display, self.swaysock = display.name, str(ipc)
        wait_for(lambda: self.swaymsg("-t", "get_version", check=False).returncode == 0,
                 timeout=30, what="Sway to answer on its IPC socket")
        # Headless, the seat has a keyboard only while a virtual one exists. A client binds its
        # wl_keyboard when the seat gains one, too late for keys typed by a wtype that brings
        # the first keyboard along; one wtype that only waits keeps the seat's keyboard.
        self.keyboard = self.start(["wtype", "-s", "2000000000"])

        def seat_has_keyboard():
            if self.keyboard.poll() is not None:
                raise AssertionError("wtype ended: "
                                     + self.keyboard.stderr_path.read_text(errors="replace"))
            seats = json.loads(self.swaymsg("-t", "get_seats").stdout)
            return any(seat.get("capabilities", 0) & 2 for seat in seats)

        wait_for(seat_has_keyboard, what="the seat's keyboard")

    def start_again(self):
        """Starts Sway again after stop_servers(). A compositor started in a session that names
        no display yet takes the first free name, which is the one it had."""
        self.wayland_display = self.swaysock = None
        self.start_compositor()

    def stop_servers(self):
        if self.launcher:
            self.launcher[0].socket.close()
            self.launcher = None
        if self.sway:
            stop_process(self.sway)
            self.sway = None

    def swaymsg(self, *args, check=True):
        """swaymsg with the given arguments, as the session's account -> CompletedProcess."""
        return subprocess.run(["swaymsg", *args], env=self.env(), capture_output=True,
                              text=True, timeout=15, check=check, user=self.user[0],
                              group=self.user[1], extra_groups=[])

    # --- views ---------------------------------------------------------------------------

    def tree(self):
        return json.loads(self.swaymsg("-t", "get_tree").stdout)

    def views(self):
        """Every view (tiled or floating) in Sway's tree, as its node dict."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.tree())
        return found

    def view(self, app_id):
        """The tree node of the view with this app_id, or None when none is mapped."""
        return next((node for node in self.views() if node.get("app_id") == app_id), None)

    def title(self, app_id):
        """The title of the view with this app_id, None when none is mapped."""
        view = self.view(app_id)
        return view.get("name") if view else None

    def focused_app_id(self):
        """The app_id of the focused view, None when no view has the focus."""
        focused = next((node for node in self.views() if node.get("focused")), None)
        return focused.get("app_id") if focused else None

    def open_window(self, app_id, *command):
        """A native Wayland window (foot) with this app_id; returns its process once Sway
        shows the view. `command` runs inside it (by default one that waits for input)."""
        process = self.start(["foot", "-c", self.foot_config, f"--app-id={app_id}", "--",
                              *(command or ("cat",))])

        def mapped():
            if process.poll() is not None:
                raise AssertionError(f"foot exited with status {process.returncode}: "
                                     + process.stderr_path.read_text(errors="replace"))
            return self.view(app_id)

        wait_for(mapped, timeout=30, what=f"a view with app_id {app_id}")
        return process

    def focus(self, app_id):
        """Moves the focus to the view with this app_id and waits until Sway reports it."""
        self.swaymsg(f'[app_id="^{app_id}$"] focus')
        wait_for(lambda: self.focused_app_id() == app_id, what=f"{app_id} to be focused")

    def open_launcher(self, app_id):
        """A window of the test's own Wayland client with this app_id, which asks for the
        tokens of activation_token() as a launcher does, once it has the focus."""
        client = WaylandClient(self.runtime_dir / self.wayland_display)
        client.watch_keyboard()
        self.launcher = (client, client.map_window(app_id))
        wait_for(lambda: self.view(app_id), what=f"a view with app_id {app_id}")

    def activation_token(self, app_id=None):
        """A valid xdg-activation token, as a launcher asks for one before starting a program:
        for the latest key or focus of the launcher's window (open_launcher) when it has the
        focus; else with no input event behind it, which Sway 1.7 grants and 1.10 takes only
        for a request for attention."""
        if self.launcher:
            launcher, surface = self.launcher
            launcher.roundtrip()  # reads the focus it got since
            return launcher.activation_token(app_id, surface)
        client = WaylandClient(self.runtime_dir / self.wayland_display)
        try:
            return client.activation_token(app_id)
        finally:
            client.socket.close()

    def type_keys(self, *args):
        """wtype with the given arguments (keys go to the focused view) -> CompletedProcess."""
        return subprocess.run(["wtype", *args], env=self.env(), capture_output=True, text=True,
                              timeout=15, check=True, user=self.user[0], group=self.user[1],
                              extra_groups=[])


def start_sway_session(extra_config=""):
    """A running Sway session; call stop() on it (for instance through addCleanup)."""
    return SwaySession(extra_config)


if __name__ == "__main__":
    # `sway.py window APP_ID`: a stand-in application window (see run_activated_window).
    if len(sys.argv) == 3 and sys.argv[1] == "window":
        run_activated_window(sys.argv[2])
    else:
        sys.exit("usage: sway.py window APP_ID")
