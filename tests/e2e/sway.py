"""A private Sway session for end-to-end tests: Sway headless with a fixed configuration, native
Wayland windows (foot) under chosen app ids, focus read and moved through Sway's IPC, and keys
typed with wtype.

Sway refuses to run as root, so the session, Sway and every program started in it run as an
ordinary account (see DesktopSession(unprivileged=True)). Nothing here touches the real user's
files or display: every path lives under the session's temporary tree and every process started
is stopped by its pid in SwaySession.stop().
"""

import json
import subprocess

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


class SwaySession(DesktopSession):
    """Sway on the headless backend, with the session's programs as its clients."""

    def __init__(self):
        super().__init__(unprivileged=True)
        self.sway = None
        self.wayland_display = None
        self.swaysock = None
        self.config_path = self.root / "sway.config"
        self.config_path.write_text(SWAY_CONFIG)
        self.foot_config = self.root / "foot.ini"
        self.foot_config.write_text(FOOT_CONFIG)
        self.give_to_user(self.config_path)
        self.give_to_user(self.foot_config)
        try:
            self._start_sway()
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

    def _start_sway(self):
        env = self.env(WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                       WLR_LIBINPUT_NO_DEVICES="1")
        with open(self.root / "sway.log", "wb") as log:
            self.sway = subprocess.Popen(
                ["sway", "-c", str(self.config_path)], env=env, stdin=subprocess.DEVNULL,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                user=self.user[0], group=self.user[1], extra_groups=[])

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

    def stop_servers(self):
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

    def type_keys(self, *args):
        """wtype with the given arguments (keys go to the focused view) -> CompletedProcess."""
        return subprocess.run(["wtype", *args], env=self.env(), capture_output=True, text=True,
                              timeout=15, check=True, user=self.user[0], group=self.user[1],
                              extra_groups=[])


def start_sway_session():
    """A running Sway session; call stop() on it (for instance through addCleanup)."""
    return SwaySession()
