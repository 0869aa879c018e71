"""A private labwc session for end-to-end tests: labwc (a wlroots compositor without an IPC of
its own) headless, native Wayland windows (foot) under chosen app ids, and the focus read and
moved through the foreign-toplevel protocol, as a task bar does.

Like Sway, it runs as an ordinary account; every process started is stopped by its pid in
LabwcSession.stop(), and every path lives under the session's temporary tree.

Facts this relies on, checked on labwc 0.8.3: it needs no configuration (an empty folder given
with -C keeps the system's autostart and menus out); it offers
zwlr_foreign_toplevel_manager_v1 version 3, whose activate request focuses a window, and
zwp_virtual_keyboard_manager_v1 (wtype); it focuses a window as it maps, and the next one in
its stack when the focused one closes.
"""

import shutil
import subprocess

from session import DesktopSession, stop_process, wait_for
from sway import FOOT_CONFIG, WaylandClient, start_headless_compositor


def missing_programs():
    """The programs a labwc session needs that this machine lacks."""
    return [name for name in ("labwc", "foot", "wtype") if shutil.which(name) is None]


class LabwcSession(DesktopSession):
    """labwc on the headless backend, with the session's programs as its clients."""

    def __init__(self):
        super().__init__(unprivileged=True)
        self.labwc = None
        self.keyboard = None
        self.wayland_display = None
        self.config_dir = self.root / "labwc"
        self.config_dir.mkdir()
        self.foot_config = self.root / "foot.ini"
        self.foot_config.write_text(FOOT_CONFIG)
        self.give_to_user(self.root)
        try:
            self.start_compositor()
        except BaseException:
            self.stop()  # nothing started may outlive a failed start
            raise

    # --- environment -------------------------------------------------------------------

    def env(self, **extra):
        """The environment of a Wayland client of the session (no DISPLAY: there is no X)."""
        values = {"WAYLAND_DISPLAY": self.wayland_display, "XDG_SESSION_TYPE": "wayland",
                  "XDG_CURRENT_DESKTOP": "labwc:wlroots", "DISPLAY": None}
        values.update(extra)
        return super().env(**values)

    # --- the compositor ------------------------------------------------------------------

    def start_compositor(self):
        """Starts labwc; in a session whose display is None it takes the first free name."""
        self.labwc = start_headless_compositor(self, ["labwc", "-C", str(self.config_dir)],
                                               self.root / "labwc.log", append=True)

        def display():
            if self.labwc.poll() is not None:
                raise AssertionError(f"labwc exited with status {self.labwc.returncode}: "
                                     + self.log())
            if self.wayland_display:
                return (self.runtime_dir / self.wayland_display).exists() and self.wayland_display
            names = [p.name for p in self.runtime_dir.glob("wayland-*")
                     if not p.name.endswith(".lock")]
            return names[0] if names else None

        self.wayland_display = wait_for(display, timeout=30, what="labwc's Wayland socket")
        # As on Sway: a seat has a keyboard headless only while a virtual one exists, and one
        # that comes with the first typed keys comes too late for them.
        self.keyboard = self.start(["wtype", "-s", "2000000000"])

        def seat_has_keyboard():
            if self.keyboard.poll() is not None:
                raise AssertionError("wtype ended: "
                                     + self.keyboard.stderr_path.read_text(errors="replace"))
            return self.client(lambda client: client.seat_capabilities() & 2)

        wait_for(seat_has_keyboard, what="the seat's keyboard")

    def start_again(self):
        """Starts labwc again after stop_servers(), on the first free display name, which is
        the one it had."""
        self.wayland_display = None
        self.start_compositor()

    def stop_servers(self):
        if self.keyboard:
            stop_process(self.keyboard)
            self.keyboard = None
        if self.labwc:
            stop_process(self.labwc)
            self.labwc = None

    def log(self):
        return (self.root / "labwc.log").read_text(errors="replace")

    def client(self, use):
        """use(WaylandClient) on a connection of its own, closed afterwards."""
        client = WaylandClient(self.runtime_dir / self.wayland_display)
        try:
            return use(client)
        finally:
            client.socket.close()

    # --- views ---------------------------------------------------------------------------

    def toplevels(self):
        return self.client(lambda client: client.toplevels())

    def view(self, app_id):
        """{"app_id", "title", "activated"} of the window with this app_id, None when none is
        mapped."""
        return next((fields for fields in self.toplevels().values()
                     if fields["app_id"] == app_id), None)

    def title(self, app_id):
        """The title of the window with this app_id, None when none is mapped."""
        view = self.view(app_id)
        return view["title"] if view else None

    def focused_app_id(self):
        """The app_id of the activated window, None when no window is."""
        return next((fields["app_id"] for fields in self.toplevels().values()
                     if fields["activated"]), None)

    def open_window(self, app_id, *command):
        """A native Wayland window (foot) with this app_id; returns its process once labwc
        lists it. `command` runs inside it (by default one that waits for input)."""
        process = self.start(["foot", "-c", self.foot_config, f"--app-id={app_id}", "--",
                              *(command or ("cat",))])

        def mapped():
            if process.poll() is not None:
                raise AssertionError(f"foot exited with status {process.returncode}: "
                                     + process.stderr_path.read_text(errors="replace"))
            return self.view(app_id)

        wait_for(mapped, timeout=30, what=f"a window with app_id {app_id}")
        return process

    def focus(self, app_id):
        """Activates the window with this app_id and waits until labwc reports it activated."""
        def activate(client):
            handle = next(handle for handle, fields in client.toplevels().items()
                          if fields["app_id"] == app_id)
            client.activate_toplevel(handle)

        self.client(activate)
        wait_for(lambda: self.focused_app_id() == app_id, what=f"{app_id} to be focused")

    def type_keys(self, *args):
        """wtype with the given arguments (keys go to the focused window) -> CompletedProcess."""
        return subprocess.run(["wtype", *args], env=self.env(), capture_output=True, text=True,
                              timeout=15, check=True, user=self.user[0], group=self.user[1],
                              extra_groups=[])


def start_labwc_session():
    """A running labwc session; call stop() on it (for instance through addCleanup)."""
    return LabwcSession()
