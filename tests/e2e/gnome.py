"""A private, headless GNOME Shell session for end-to-end tests: a private system and session
bus, the Shell on a virtual monitor, native Wayland windows (foot) with chosen app ids, and the
Corvane focus extension installed for the session's account.

The Shell looks at /run/systemd to decide whether it runs under systemd, and then insists on
reaching logind; the system bus it wants is /run/dbus's. So the system bus and the Shell run in
a private mount namespace, with tmpfs over both folders: the system bus's process creates the
namespace (`unshare`) and the Shell enters it (`nsenter`). Both buses are started with
configurations that name no service folders, so nothing is D-Bus-activated behind the test's
back: every process of the session is one this module started, and each is stopped by its pid.

The Shell refuses org.gnome.Shell.Eval, so the tests see the window list and move the focus
through a test-only extension (gnome-shell-helper/ beside this file), installed only here.
"""

import os
import re
import select
import signal
import shutil
import subprocess
from pathlib import Path

from session import (SESSION_BUS_CONFIG, DesktopSession, SessionBusCalls, build_dir,
                     reachable, stop_process, wait_for)

HERE = Path(__file__).resolve().parent
HELPER_SOURCE = HERE / "gnome-shell-helper"
# The helper's body is one; what each form of extension needs around it is written here.
HELPER_FORMS = {
    "43": ("/* exported init */\nconst { Gio, Shell } = imports.gi;\nconst Main = imports.ui.main;\n\n",
           "\nfunction init() {\n    return new Helper();\n}\n"),
    "45": ("import Gio from 'gi://Gio';\nimport Shell from 'gi://Shell';\n\n"
           "import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n"
           "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n",
           "\nexport default class HelperExtension extends Extension {\n"
           "    enable() {\n        this._helper = new Helper();\n        this._helper.enable();\n    }\n\n"
           "    disable() {\n        this._helper.disable();\n        this._helper = null;\n    }\n}\n"),
}
IMPOSTOR_SCRIPT = HERE / "gnome_focus_impostor.js"

EXTENSION_UUID = "corvane-focus@corvane.org"
HELPER_UUID = "corvane-e2e-helper@corvane.org"
HELPER_PATH = "/org/corvane/e2e/ShellHelper"
HELPER_INTERFACE = "org.corvane.e2e.ShellHelper"
SHELL_NAME = "org.gnome.Shell"
FOCUS_NAME = "org.corvane.agent.GnomeShell"
FOCUS_PATH = "/org/corvane/agent/GnomeShell"
FOCUS_INTERFACE = "org.corvane.agent.GnomeShell"
WAYLAND_DISPLAY = "wayland-corvane"

SYSTEM_BUS_CONFIG = """<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def missing_programs():
    """The servers a GNOME Shell session needs that this machine lacks (its clients, such as
    foot and gjs, are the project's own test dependencies: their absence is a failure)."""
    return [name for name in ("gnome-shell", "dbus-daemon") if shutil.which(name) is None]


def shell_major_version():
    result = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True,
                            timeout=30)
    match = re.search(r"(\d+)\.", result.stdout)
    if not match:
        raise RuntimeError(f"cannot read the Shell's version from {result.stdout!r}")
    return int(match.group(1))


def read_line(process, stream, timeout, what):
    """The first line `process` writes on `stream` (a pipe), within `timeout` seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    line = stream.readline().decode(errors="replace").strip() if ready else ""
    if not line:
        raise RuntimeError(f"{what} did not start (exit status {process.poll()})")
    return line


class GnomeWindow:
    """A native Wayland client's window: the foot process showing it and its app id."""

    def __init__(self, process, app_id):
        self.process = process
        self.app_id = app_id

    @property
    def pid(self):
        return self.process.pid


class GnomeShellSession(SessionBusCalls, DesktopSession):
    """`entries`: keyword arguments of add_desktop_entry() for entries written before the Shell
    starts, which spares waiting for the Shell to reload its application list."""

    def __init__(self, extension=True, entries=()):
        super().__init__(unprivileged=True)
        self.system_bus = None
        self.session_bus = None
        self.shell = None
        self.bus_socket = self.runtime_dir / "bus"
        self.bus_address = f"unix:path={self.bus_socket}"
        self.extension_dir = self.data_home / "gnome-shell" / "extensions" / EXTENSION_UUID
        try:
            for entry in entries:
                self.add_desktop_entry(**entry)
            self._install_extensions(extension)
            self._start_system_bus()
            self._start_session_bus()
            self._start_shell()
        except BaseException:
            self.stop()  # nothing started may outlive a failed start
            raise

    # --- environment -------------------------------------------------------------------

    def env(self, **extra):
        """The environment of a program run inside the session: Wayland only, no X display."""
        extra.setdefault("WAYLAND_DISPLAY", WAYLAND_DISPLAY)
        extra.setdefault("DBUS_SESSION_BUS_ADDRESS", self.bus_address)
        extra.setdefault("XDG_SESSION_TYPE", "wayland")
        extra.setdefault("XDG_CURRENT_DESKTOP", "GNOME")
        # Settings of the session's programs go to a file in the temporary tree, never to the
        # real user's dconf database.
        extra.setdefault("GSETTINGS_BACKEND", "keyfile")
        extra["DISPLAY"] = None
        return super().env(**extra)

    # --- set-up ----------------------------------------------------------------------------

    def _install_extensions(self, enabled):
        """Installs Corvane's extension (always, so that enable_extension() can turn it on in a
        running Shell, which only scans for extensions at its start) and the test helper;
        enables the helper, and Corvane's extension when `enabled`."""
        extensions = self.data_home / "gnome-shell" / "extensions"
        form = "45" if shell_major_version() >= 45 else "43"
        # Each form of Corvane's extension as the build writes it (agent/CMakeLists.txt).
        shutil.copytree(build_dir() / "agent" / "gnome-shell" / form, self.extension_dir)
        shutil.copytree(HELPER_SOURCE / form, extensions / HELPER_UUID)
        before, after = HELPER_FORMS[form]
        (extensions / HELPER_UUID / "extension.js").write_text(
            before + (HELPER_SOURCE / "helper.js").read_text() + after)
        uuids = [HELPER_UUID] + ([EXTENSION_UUID] if enabled else [])
        keyfile = self.config_home / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        keyfile.write_text(
            "[org/gnome/shell]\n"
            f"enabled-extensions={uuids!r}\n"
            # The welcome dialog would be a modal window taking the focus from the tests'.
            "welcome-dialog-last-shown-version='999'\n")
        self.give_to_user(self.home)

    def _server(self, args, what, stdout=subprocess.PIPE, **options):
        """Starts a bus or the Shell in a process group of its own, its error output (and with
        stdout=None its output too) in the session's folder."""
        log = open(self.root / f"{what.replace(' ', '-')}.log", "wb")
        process = subprocess.Popen([str(a) for a in args], stdin=subprocess.DEVNULL,
                                   stdout=stdout or log, stderr=log, start_new_session=True,
                                   **options)
        log.close()
        return process

    def _start_system_bus(self):
        config = self.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG)
        # The bus's process makes the namespace and lives as long as the session: the mounts
        # vanish with the last process inside it.
        # A machine whose system bus never ran (a fresh chroot) has no /run/dbus to mount on.
        script = ("mkdir -p /run/systemd /run/dbus"
                  " && mount -t tmpfs -o mode=0755 tmpfs /run/systemd"
                  " && mount -t tmpfs -o mode=0755 tmpfs /run/dbus"
                  ' && exec dbus-daemon --nofork --nopidfile --print-address=1'
                  ' --config-file="$0"')
        self.system_bus = self._server(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script,
             config], "system bus")
        read_line(self.system_bus, self.system_bus.stdout, 20, "the private system bus")

    def _start_session_bus(self):
        config = self.root / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(socket=self.bus_socket))
        uid, gid = self.user
        self.session_bus = self._server(
            ["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
             f"--config-file={config}"], "session bus",
            user=uid, group=gid, extra_groups=[], env=self.env())
        read_line(self.session_bus, self.session_bus.stdout, 20, "the private session bus")

    def _start_shell(self):
        uid, gid = self.user
        env = self.env(
            # The Shell's own data, schemas and typelibs, after the session's entries.
            XDG_DATA_DIRS=f"{self.data_dir}:/usr/local/share:/usr/share",
            XDG_CONFIG_DIRS="/etc/xdg", WAYLAND_DISPLAY=None)
        self.shell = self._server(
            # The root and folder of the bus's process too: entering a mount namespace puts a
            # process at the namespace's own root, outside the chroot the tests may run in.
            ["nsenter", f"--target={self.system_bus.pid}", "--mount", "--root", "--wd",
             f"--setuid={uid}", f"--setgid={gid}", "--", "gnome-shell", "--headless",
             "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
             f"--wayland-display={WAYLAND_DISPLAY}"],
            "gnome shell", stdout=None, env=env)

        def helper_answers():
            if self.shell.poll() is not None:
                raise RuntimeError(f"gnome-shell exited with {self.shell.returncode}: "
                                   + self.shell_log()[-3000:])
            return "true" in self.helper_call("Ready", check=False).stdout

        try:
            wait_for(helper_answers, timeout=90, interval=0.25,
                     what="GNOME Shell and its extensions to start")
        except AssertionError as error:
            raise AssertionError(f"{error}; the Shell's log ends with "
                                 f"{self.shell_log()[-3000:]!r}")

    def stop_shell(self):
        """Ends the Shell alone (its windows go with it), leaving the buses."""
        if self.shell and self.shell.poll() is None:
            os.killpg(self.shell.pid, signal.SIGTERM)
        if self.shell:
            stop_process(self.shell, timeout=15)
            self.shell = None
        wait_for(lambda: self.name_owner(SHELL_NAME) is None, what=f"{SHELL_NAME} to go")

    def restart_shell(self):
        """The Shell ends and starts again on the same buses, as after a crash."""
        self.stop_shell()
        self._start_shell()

    def shell_log(self):
        return (self.root / "gnome-shell.log").read_text(errors="replace")

    # --- D-Bus -----------------------------------------------------------------------------

    def helper_call(self, method, *args, check=True):
        return self.call(SHELL_NAME, HELPER_PATH, f"{HELPER_INTERFACE}.{method}", *args,
                         check=check)

    # --- desktop entries ------------------------------------------------------------------

    def add_desktop_entry(self, desktop_id, name, exec_line="true", system=False, **keys):
        """Writes a desktop entry and waits until the Shell has read it. Its Exec names a
        program that exists: GIO, and so the Shell, skips an entry whose program is not on
        PATH. The Shell reloads its application list some seconds after a change."""
        path = super().add_desktop_entry(desktop_id, name, exec_line=exec_line, system=system,
                                         **keys)
        if self.shell:
            desktop_file = f"{desktop_id}.desktop"
            wait_for(lambda: "true" in self.helper_call("HasApp", desktop_file).stdout,
                     timeout=30, interval=0.2, what=f"the Shell to read {desktop_id}.desktop")
        return path

    # --- windows ---------------------------------------------------------------------------

    def windows(self):
        """[(wm class, title, wm class instance, pid, focused)] of the Shell's mapped windows."""
        reply = self.helper_call("Windows").stdout.strip()
        return [(klass, title, instance, int(pid), focused == "true")
                for klass, title, instance, pid, focused in re.findall(
                    r"\('((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)', "
                    r"(?:uint32 )?(\d+), (true|false)\)", reply)]

    def focused(self):
        """(wm class, pid) of the focused window, or None."""
        for klass, _, _, pid, focused in self.windows():
            if focused:
                return klass, pid
        return None

    def open_window(self, app_id):
        """A foot terminal with that app id, once the Shell has mapped its window."""
        # foot would run the account's login shell, which is nologin; cat keeps the window
        # open and ends with it.
        process = self.start(["foot", f"--app-id={app_id}", "cat"])
        wait_for(lambda: process.poll() is not None
                 or any(pid == process.pid for _, _, _, pid, _ in self.windows()),
                 timeout=30, interval=0.1, what=f"the window of {app_id} to map")
        if process.poll() is not None:
            raise AssertionError(f"foot --app-id={app_id} exited with {process.returncode}: "
                                 + process.stderr_path.read_text(errors="replace"))
        return GnomeWindow(process, app_id)

    def activate(self, window):
        """Activates a window (a GnomeWindow, or the first window of an app id) as a click in
        the overview would, and waits until the Shell has given it the focus."""
        if isinstance(window, GnomeWindow):
            pid = window.pid
        else:
            pids = [pid for klass, _, _, pid, _ in self.windows() if klass == window]
            if not pids:
                raise AssertionError(f"no window of {window} is mapped")
            pid = pids[0]

        def focused():
            current = self.focused()
            if current and current[1] == pid:
                return True
            self.helper_call("Activate", str(pid))
            return False

        wait_for(focused, timeout=15, interval=0.2, what=f"window of pid {pid} to be focused")

    # --- the Corvane extension -----------------------------------------------------------

    def focus_reported(self):
        """The extension's answer to GetFocus: (appId, wmClass, wmClassInstance, pid)."""
        reply = self.call(FOCUS_NAME, FOCUS_PATH, f"{FOCUS_INTERFACE}.GetFocus").stdout
        match = re.fullmatch(r"\('((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)', "
                             r"'((?:[^'\\]|\\.)*)', uint32 (\d+)\)", reply.strip())
        if not match:
            raise AssertionError(f"unexpected GetFocus reply {reply!r}")
        return match.group(1), match.group(2), match.group(3), int(match.group(4))

    def enable_extension(self):
        """Turns the installed Corvane extension on in the running Shell, through the Shell's
        own extensions interface (what `gnome-extensions enable` calls), and waits until it
        owns its name."""
        reply = self.call(SHELL_NAME, "/org/gnome/Shell",
                          "org.gnome.Shell.Extensions.EnableExtension", EXTENSION_UUID)
        if "true" not in reply.stdout:
            raise AssertionError(f"the Shell did not enable {EXTENSION_UUID}: {reply.stdout}")
        wait_for(lambda: self.name_owner(FOCUS_NAME), what=f"{FOCUS_NAME} to appear")

    def disable_extension(self):
        """Turns the Corvane extension off and waits until its name is released."""
        self.call(SHELL_NAME, "/org/gnome/Shell", "org.gnome.Shell.Extensions.DisableExtension",
                  EXTENSION_UUID)
        wait_for(lambda: self.name_owner(FOCUS_NAME) is None,
                 what=f"{FOCUS_NAME} to be released")

    def start_impostor(self, *identities):
        """A program of its own bus connection owning the extension's name and emitting
        FocusChanged for the given "appId:wmClass" identities, in turn; running once it owns
        the name. Its output (path: `stdout_path`) says "emitted N" after each signal."""
        impostor = self.start(["gjs", reachable(IMPOSTOR_SCRIPT), *identities])
        wait_for(lambda: impostor.poll() is not None or "owned" in self.output_of(impostor),
                 what="the impostor to own its name")
        if impostor.poll() is not None:
            raise AssertionError("the impostor exited: "
                                 + impostor.stderr_path.read_text(errors="replace"))
        return impostor

    @staticmethod
    def output_of(process):
        return process.stdout_path.read_text(errors="replace")

    # --- teardown ------------------------------------------------------------------------

    def stop_servers(self):
        # The Shell before the buses it talks to; the system bus last, as it holds the
        # namespace.
        if self.shell and self.shell.poll() is None:
            # What the Shell spawns itself (ibus-daemon, where installed) is in its process
            # group; the group is signalled while its leader, not yet reaped, holds the id.
            os.killpg(self.shell.pid, signal.SIGTERM)
        for attribute in ("shell", "session_bus", "system_bus"):
            process = getattr(self, attribute)
            if process:
                stop_process(process, timeout=15)
                if process.stdout:
                    process.stdout.close()
                setattr(self, attribute, None)


def start_gnome_session(extension=True, entries=()):
    """A running GNOME Shell session; call stop() on it (for instance through addCleanup)."""
    return GnomeShellSession(extension=extension, entries=entries)
