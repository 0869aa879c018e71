"""A private X session for end-to-end tests: Xvfb on a free display, optionally openbox as the
EWMH window manager, a temporary HOME and XDG tree, and small stand-in application windows.

Nothing here touches the real user's files or display: every path lives under a temporary
directory and every process started is stopped by XSession.stop().
"""

import json
import os
import select
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
from pathlib import Path

REFERENCE_DATE_OFFSET = 978307200.0  # seconds from 1970-01-01 to 2001-01-01 UTC
SHARED_SUITE = "group.org.corvane.group"


def build_dir():
    value = os.environ.get("CORVANE_BUILD_DIR")
    if not value:
        raise RuntimeError("CORVANE_BUILD_DIR is not set (run the tests through ctest)")
    return Path(value)


def binary(name):
    return build_dir() / "bin" / name


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls until predicate() returns a truthy value, which is returned; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop_process(process, timeout=5.0):
    """SIGTERM, then SIGKILL if it lingers; returns the exit status."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class FakeWindow:
    def __init__(self, process, window_id):
        self.process = process
        self.id = window_id


class XSession:
    def __init__(self, window_manager=True):
        self.root = Path(tempfile.mkdtemp(prefix="corvane-e2e-"))
        self.home = self.root / "home"
        self.data_home = self.home / ".local" / "share"
        self.data_dir = self.root / "share"
        self.config_home = self.home / ".config"
        self.state_home = self.home / ".local" / "state"
        self.runtime_dir = self.root / "run"
        for directory in (self.data_home / "applications", self.data_dir / "applications",
                          self.config_home, self.state_home):
            directory.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        self.display = None
        self.xvfb = None
        self.window_manager = None
        self.processes = []
        try:
            self._start_xvfb()
            if window_manager:
                self._start_window_manager()
        except BaseException:
            self.stop()  # nothing started may outlive a failed start
            raise

    # --- environment -------------------------------------------------------------------

    def env(self, display=True, **extra):
        """The environment of a program run inside the session (no inherited XDG values)."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_DATA_DIRS": str(self.data_dir),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CONFIG_DIRS": str(self.root / "etc-xdg"),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
        }
        if display and self.display is not None:
            env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def add_desktop_entry(self, desktop_id, name, exec_line=None, system=False, **keys):
        """Writes <desktop_id>.desktop into the user's (or the system's) applications folder."""
        folder = (self.data_dir if system else self.data_home) / "applications"
        lines = ["[Desktop Entry]", "Type=Application", f"Name={name}",
                 f"Exec={exec_line or desktop_id.lower() + '-app %u'}"]
        lines += [f"{key}={value}" for key, value in keys.items()]
        path = folder / f"{desktop_id}.desktop"
        path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        return path

    # --- X server and window manager ---------------------------------------------------

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        log = open(self.root / "xvfb.log", "wb")
        # -displayfd lets the server pick a free display and tell us once it accepts clients.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "800x600x24"],
            pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        log.close()
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not start: "
                                       + (self.root / "xvfb.log").read_text(errors="replace"))
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise RuntimeError("Xvfb closed its display descriptor")
                    number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def _start_window_manager(self):
        # Under load openbox now and then stalls half-way through its start; a second start
        # on the same display then comes up normally.
        for attempt in range(2):
            try:
                self._launch_openbox()
                return
            except AssertionError:
                stop_process(self.window_manager)
                if attempt == 1:
                    raise

    def _launch_openbox(self):
        wm_env = self.env(XDG_DATA_DIRS="/usr/local/share:/usr/share")
        wm_env.pop("XDG_CONFIG_DIRS")  # the packaged default rc.xml in /etc/xdg
        with open(self.root / "openbox.log", "ab") as log:
            self.window_manager = subprocess.Popen(
                ["openbox", "--sm-disable"], env=wm_env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)

        # openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it has finished starting,
        # and a window mapped in between stays unmapped; the client list and work area are set
        # at the end of its start-up. Its list of supported hints is completed later still,
        # and xdotool refuses to activate a window until _NET_ACTIVE_WINDOW is in it.
        last = {}

        def managed():
            result = subprocess.run(
                ["xprop", "-root", "_NET_CLIENT_LIST", "_NET_WORKAREA", "_NET_SUPPORTED"],
                env=self.env(), capture_output=True, text=True, timeout=10)
            last["xprop"] = result.stdout + result.stderr
            return (result.returncode == 0 and "not found" not in result.stdout
                    and "_NET_ACTIVE_WINDOW" in result.stdout)

        try:
            wait_for(managed, timeout=30, interval=0.1, what="openbox to manage the display")
        except AssertionError as error:
            log = (self.root / "openbox.log").read_text(errors="replace")
            raise AssertionError(f"{error} (openbox exit status {self.window_manager.poll()}, "
                                 f"log: {log!r}, root: {last.get('xprop', '')[:300]!r})")

    def kill_server(self):
        """Ends the X server abruptly, as a crash or a logout would."""
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.kill()
            self.xvfb.wait()

    # --- windows ---------------------------------------------------------------------------

    def open_window(self, instance=None, klass=None, gtk_id=None, pid=None, no_pid=False,
                    destroy_on_focus=False):
        args = [str(binary("corvane_fakewindow"))]
        if instance is not None:
            args += ["--instance", instance]
        if klass is not None:
            args += ["--class", klass]
        if gtk_id is not None:
            args += ["--gtk-id", gtk_id]
        if pid is not None:
            args += ["--pid", str(pid)]
        if no_pid:
            args.append("--no-pid")
        if destroy_on_focus:
            args.append("--destroy-on-focus")
        process = subprocess.Popen(args, env=self.env(), stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        ready, _, _ = select.select([process.stdout], [], [], 15)
        line = process.stdout.readline() if ready else b""
        if not line.strip():
            raise AssertionError(f"window {klass or instance} did not map")
        return FakeWindow(process, int(line))

    def xdotool(self, *args, check=True, timeout=15):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                              text=True, timeout=timeout, check=check)

    def activate(self, window, sync=True):
        """Asks the window manager to activate the window (as a pager would); with sync, until
        it is the active window."""
        window_id = window.id if isinstance(window, FakeWindow) else window
        if not sync:
            self.xdotool("windowactivate", str(window_id), check=False)
            return

        def active():
            self.xdotool("windowactivate", str(window_id), check=False)
            return self.active_window() == window_id

        wait_for(active, interval=0.2, what=f"window {window_id} to become active")

    def active_window(self):
        result = self.xdotool("getactivewindow", check=False)
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    # --- programs ------------------------------------------------------------------------

    def start(self, args, display=True, **extra_env):
        """Starts a program of the build in the session; its output goes to files."""
        name = Path(args[0]).name
        out = open(self.root / f"{name}-{len(self.processes)}.out", "wb")
        err_path = self.root / f"{name}-{len(self.processes)}.err"
        err = open(err_path, "wb")
        process = subprocess.Popen([str(a) for a in args], env=self.env(display, **extra_env),
                                   stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        out.close()
        err.close()
        process.stderr_path = err_path
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
            if process.stdout:
                process.stdout.close()
        if self.window_manager:
            stop_process(self.window_manager)
            self.window_manager = None
        if self.xvfb:
            stop_process(self.xvfb)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- preferences ----------------------------------------------------------------------

    @property
    def preferences_path(self):
        return self.home / ".local" / "state" / "corvane" / "preferences.sqlite3"

    def shared_rows(self):
        """{key: (type, raw value)} of the shared suite, read-only; {} without a database."""
        if not self.preferences_path.exists():
            return {}
        connection = sqlite3.connect(f"file:{self.preferences_path}?mode=ro", uri=True,
                                     timeout=5)
        try:
            try:
                rows = connection.execute(
                    "SELECT key, type, value FROM preferences WHERE domain = ?",
                    (SHARED_SUITE,)).fetchall()
            except sqlite3.OperationalError as error:
                if "no such table" in str(error):
                    return {}
                raise
        finally:
            connection.close()
        return {key: (kind, value) for key, kind, value in rows}

    def focus_records(self):
        """{"current-app": record, "previous-app": record}, each decoded from its JSON bytes."""
        records = {}
        for key, (kind, value) in self.shared_rows().items():
            if key in ("current-app", "previous-app"):
                if kind != "data" or not isinstance(value, bytes):
                    raise AssertionError(f"{key} is stored as {kind}/{type(value).__name__}")
                records[key] = json.loads(value.decode("utf-8"))
        return records


def start_x_session(window_manager=True):
    """A running X session; call stop() on it (for instance through addCleanup)."""
    return XSession(window_manager=window_manager)


def agent_is_listening(pid):
    """True once the agent has set up its stop-signal descriptor, its last step before it
    waits for window changes."""
    fd_dir = Path(f"/proc/{pid}/fd")
    try:
        for fd in fd_dir.iterdir():
            try:
                if os.readlink(fd) == "anon_inode:[signalfd]":
                    return True
            except OSError:
                continue
    except OSError:
        return False
    return False
