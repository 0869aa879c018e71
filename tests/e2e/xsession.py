"""A private X session for end-to-end tests: Xvfb on a free display, optionally openbox as the
EWMH window manager, a temporary HOME and XDG tree, and small stand-in application windows.

Nothing here touches the real user's files or display: every path lives under a temporary
directory and every process started is stopped by XSession.stop().
"""

import os
import select
import socket
import subprocess
import tempfile
import time

from session import (REFERENCE_DATE_OFFSET, SHARED_SUITE, DesktopSession, agent_is_listening,  # noqa: F401
                     binary, build_dir, stop_process, wait_for)


class FakeWindow:
    def __init__(self, process, window_id):
        self.process = process
        self.id = window_id


class XSession(DesktopSession):
    def __init__(self, window_manager=True):
        super().__init__()
        self.display = None
        self.xvfb = None
        self.window_manager = None
        self.display_holder = None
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
        if display and self.display is not None:
            extra.setdefault("DISPLAY", self.display)
        return super().env(**extra)

    # --- X server and window manager ---------------------------------------------------

    def _start_xvfb(self, display=None):
        """`display`: the display to take (":3"); by default the server picks a free one."""
        read_end, write_end = os.pipe()
        log = open(self.root / "xvfb.log", "ab")
        # -displayfd lets the server pick a free display and tell us once it accepts clients.
        self.xvfb = subprocess.Popen(
            ["Xvfb", *([display] if display else []), "-displayfd", str(write_end),
             "-nolisten", "tcp", "-screen", "0", "800x600x24"],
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

    def stop_servers_and_start_again(self, between=None):
        """The X server and its window manager end and start again on the same display, as
        after a crash; `between` runs while there is none."""
        display = self.display
        self.stop_servers()
        if between:
            between()
        self._start_xvfb(display)
        self._start_window_manager()

    def kill_server(self):
        """Ends the X server abruptly, as a crash or a logout would. Its display stays taken
        until the session stops: an Xvfb started with -displayfd (another test's, on a shared
        machine) takes the first display whose abstract socket is free, listens there for a
        moment before it finds the lock file and gives up, and would pass for this display
        coming back. Holding that socket name keeps it off."""
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.kill()
            self.xvfb.wait()
            holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                holder.bind(f"\0/tmp/.X11-unix/X{self.display.lstrip(':')}")
            except OSError:
                holder.close()  # a new server has the display already
                return
            self.display_holder = holder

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
        errors = tempfile.TemporaryFile()
        process = subprocess.Popen(args, env=self.env(), stdout=subprocess.PIPE,
                                   stderr=errors, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        ready, _, _ = select.select([process.stdout], [], [], 15)
        line = process.stdout.readline() if ready else b""
        if not line.strip():
            # What the window program said, and whether it ended: a lost X connection and a
            # window manager that never maps the window look alike otherwise.
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip()
            wm_log = self.root / "openbox.log"
            wm_said = wm_log.read_text(errors="replace")[-500:] if wm_log.exists() else ""
            raise AssertionError(f"window {klass or instance} did not map (exit status "
                                 f"{process.poll()}, error output {said!r}, window manager's "
                                 f"log {wm_said!r})")
        errors.close()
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

    # --- programs ------------------------------------------------------------------------

    def start(self, args, display=True, **extra_env):
        """Starts a program of the build in the session; its output goes to files."""
        return super().start(args, **({} if display else {"DISPLAY": None}), **extra_env)

    def stop_servers(self):
        if self.window_manager:
            stop_process(self.window_manager)
            self.window_manager = None
        if self.xvfb:
            stop_process(self.xvfb)
            self.xvfb = None
        if self.display_holder:
            self.display_holder.close()
            self.display_holder = None


def start_x_session(window_manager=True):
    """A running X session; call stop() on it (for instance through addCleanup)."""
    return XSession(window_manager=window_manager)
