"""useOnlyRunningBrowsers end to end: which configured browsers the real corvane takes for
running, by their processes and, on an X11 session, by their windows under Xvfb and openbox,
as `corvane explain --json` reports it; and that a link no rule needs it for never asks the
display."""

import json
import os
import re
import select
import shutil
import socket
import subprocess
import unittest

from session import DesktopSession
from xsession import binary, start_x_session, wait_for

CORVANE = binary("corvane")


def config(*browsers):
    """useOnlyRunningBrowsers with these browsers and no other rule, so the result is the one
    running browser or the picker with every running one."""
    text = "useOnlyRunningBrowsers = true\n"
    for index, name in enumerate(browsers):
        text += f'\n[[browsers]]\nname = "{name}"\nshortcut = "{chr(ord("a") + index)}"\n'
    return text


class RunningBrowsersTest(unittest.TestCase):
    """One X session for every case: the browsers' windows and processes run side by side, and
    each case configures the browsers it is about."""

    @classmethod
    def setUpClass(cls):
        cls.session = start_x_session()
        try:
            cls._start_browsers()
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    @classmethod
    def _program(cls, name, text=None):
        """An executable in the session's bin folder: a script with `text`, else a do-nothing
        script, as a browser's program that exists but is not running."""
        path = cls.session.root / "bin" / name
        path.parent.mkdir(exist_ok=True)
        path.write_text(text if text is not None else "#!/bin/sh\nexit 0\n")
        path.chmod(0o755)
        return path

    @classmethod
    def _entry(cls, desktop_id, program, **keys):
        """A browser's desktop entry in the user's applications folder."""
        cls.session.add_desktop_entry(desktop_id, desktop_id.title(), f"{program} %u",
                                      MimeType="x-scheme-handler/https;", **keys)

    @classmethod
    def _start_browsers(cls):
        session = cls.session
        fakewindow = binary("corvane_fakewindow")
        windows = []

        # A launcher script that execs a program of another name, whose window carries the
        # class the entry declares: no process goes by the entry's program.
        launcher = cls._program(
            "runcase-wrapped-launcher",
            f"#!/bin/sh\nexec {fakewindow} --instance runcase-wrapped --class RuncaseWrapped\n")
        cls._entry("runcase-wrapped", launcher, StartupWMClass="RuncaseWrapped")
        windows.append(cls._start_window([str(launcher)]))

        # Two entries that start the same program, which runs.
        twin = session.root / "bin" / "runcase-twin"
        shutil.copy("/bin/sleep", twin)
        cls._entry("runcase-twin-a", twin)
        cls._entry("runcase-twin-b", f"{twin} --private-window")
        cls.twin = session.popen([twin, "600"], session.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)

        # Two entries that declare the same window class, and a window of it.
        cls._entry("runcase-classmate-a", cls._program("runcase-classmate-a-bin"),
                   StartupWMClass="RuncaseShared")
        cls._entry("runcase-classmate-b", cls._program("runcase-classmate-b-bin"),
                   StartupWMClass="RuncaseShared")
        windows.append(cls._start_window(
            [str(fakewindow), "--instance", "runcase-shared", "--class", "RuncaseShared"]))

        # A GTK application's id, and a reverse-DNS id whose last part is the window's class.
        cls._entry("org.example.RuncaseGtk", cls._program("runcase-gtk-bin"))
        windows.append(cls._start_window(
            [str(fakewindow), "--instance", "unrelated", "--class", "Unrelated", "--gtk-id",
             "org.example.RuncaseGtk"]))
        cls._entry("org.example.RuncaseLast", cls._program("runcase-last-bin"))
        windows.append(cls._start_window(
            [str(fakewindow), "--instance", "runcaselast", "--class", "RuncaseLast"]))

        # Installed, with neither a process nor a window.
        cls._entry("runcase-idle", cls._program("runcase-idle-bin"))

        wait_for(lambda: set(windows) <= set(cls._client_list()),
                 what="openbox to list every window")

    @classmethod
    def _start_window(cls, argv):
        """Starts a program that maps one window and prints its id; returns the id."""
        process = cls.session.popen(argv, cls.session.env(), stdout=subprocess.PIPE,
                                    start_new_session=True)
        ready, _, _ = select.select([process.stdout], [], [], 15)
        line = process.stdout.readline() if ready else b""
        if not line.strip():
            raise AssertionError(f"{argv[0]} mapped no window")
        return int(line)

    @classmethod
    def _client_list(cls):
        """The window ids the window manager lists on the root window."""
        result = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=cls.session.env(),
                                capture_output=True, text=True, timeout=10)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", result.stdout)]

    def explain(self, browsers, **env):
        """What `corvane explain --json` says with these browsers configured: the running
        browsers (the one that takes the link, or the picker's), and the running rule's
        reason."""
        self.session.write_config(config(*browsers))
        result = subprocess.run([str(CORVANE), "explain", "--json", "https://example.test/"],
                                env=self.session.env(**env), capture_output=True, text=True,
                                timeout=30)
        self.assertIn(result.returncode, (0, 3), result.stderr)
        report = json.loads(result.stdout)
        rule = report["rules"][0]
        self.assertEqual(rule["rule"], "running")
        outcome = report["result"]
        if outcome["kind"] == "browser":
            self.assertTrue(rule["matched"], report)
            return [outcome["browser"]], rule["reason"]
        self.assertEqual(outcome["kind"], "picker", report)
        return outcome["browsers"], rule["reason"]

    def test_browsers_count_as_running_by_process_or_window(self):
        cases = [
            ("a wrapper script's program runs under another name; its window has the entry's "
             "StartupWMClass",
             ["runcase-idle", "runcase-wrapped"], ["runcase-wrapped"]),
            ("two entries start the same program",
             ["runcase-twin-a", "runcase-idle", "runcase-twin-b"],
             ["runcase-twin-a", "runcase-twin-b"]),
            ("two entries declare the same window class",
             ["runcase-classmate-a", "runcase-classmate-b", "runcase-idle"],
             ["runcase-classmate-a", "runcase-classmate-b"]),
            ("a window's GTK application id",
             ["runcase-idle", "org.example.RuncaseGtk"], ["org.example.RuncaseGtk"]),
            ("a window class that is the last part of a reverse-DNS id",
             ["org.example.RuncaseLast", "runcase-idle"], ["org.example.RuncaseLast"]),
            ("neither a process nor a window", ["runcase-idle"], []),
            ("every kind at once",
             ["runcase-wrapped", "runcase-idle", "runcase-twin-b", "runcase-classmate-b",
              "org.example.RuncaseGtk"],
             ["runcase-wrapped", "runcase-twin-b", "runcase-classmate-b",
              "org.example.RuncaseGtk"]),
        ]
        for what, browsers, running in cases:
            with self.subTest(what):
                found, reason = self.explain(browsers)
                self.assertEqual(found, running)
                self.assertTrue(reason.startswith(f"{len(running)} configured browser(s) running"),
                                reason)

    def test_windows_count_only_on_an_x11_session(self):
        # The twin's process counts in every session; the wrapped browser only by its window,
        # which an X display shows of a Wayland session only for XWayland's clients.
        browsers = ["runcase-wrapped", "runcase-twin-a"]
        cases = [
            ("X11 by XDG_SESSION_TYPE", {"XDG_SESSION_TYPE": "x11"},
             ["runcase-wrapped", "runcase-twin-a"]),
            ("a Wayland display inside an X11 session",
             {"XDG_SESSION_TYPE": "x11", "WAYLAND_DISPLAY": "wayland-0"},
             ["runcase-wrapped", "runcase-twin-a"]),
            ("Wayland by XDG_SESSION_TYPE", {"XDG_SESSION_TYPE": "wayland"}, ["runcase-twin-a"]),
            ("a Wayland display, no session type", {"WAYLAND_DISPLAY": "wayland-0"},
             ["runcase-twin-a"]),
            ("no display", {"DISPLAY": None}, ["runcase-twin-a"]),
        ]
        for what, env, running in cases:
            with self.subTest(what):
                found, _ = self.explain(browsers, **env)
                self.assertEqual(found, running)


class SilentDisplay:
    """A display that takes connections and never answers, as a hung X server would: listens on
    the abstract socket libxcb tries first for display :N. Call close()."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for number in range(500, 600):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            try:
                self.listener.bind(f"\0/tmp/.X11-unix/X{number}")
            except OSError:
                continue
            self.listener.listen(8)
            self.display = f":{number}"
            return
        self.listener.close()
        raise AssertionError("no free display number for the silent display")

    def connected(self):
        """Whether a client has connected (the connection waits, unaccepted, in the backlog)."""
        ready, _, _ = select.select([self.listener], [], [], 0)
        return bool(ready)

    def close(self):
        self.listener.close()


class DisplayAskedOnlyWhenNeededTest(unittest.TestCase):
    def setUp(self):
        self.session = DesktopSession()
        self.addCleanup(self.session.stop)
        self.display = SilentDisplay()
        self.addCleanup(self.display.close)
        program = self.session.root / "bin" / "runcase-quiet"
        program.parent.mkdir(exist_ok=True)
        program.write_text("#!/bin/sh\nexit 0\n")
        program.chmod(0o755)
        self.session.add_desktop_entry("runcase-quiet", "Quiet", f"{program} %u")
        # The agent that a launch starts would watch the display itself: switched off.
        autostart = self.session.config_home / "autostart" / "org.corvane.agent.desktop"
        autostart.parent.mkdir(parents=True, exist_ok=True)
        autostart.write_text("[Desktop Entry]\nType=Application\nName=Agent\nExec=true\n"
                             "Hidden=true\n")

    def run_corvane(self, *args, running_only):
        self.session.write_config(
            f"useOnlyRunningBrowsers = {'true' if running_only else 'false'}\n\n"
            '[[browsers]]\nname = "runcase-quiet"\nshortcut = "q"\ndefault = true\n')
        return subprocess.run([str(CORVANE), *args],
                              env=self.session.env(DISPLAY=self.display.display),
                              capture_output=True, text=True, timeout=30)

    def test_a_decided_link_never_connects_to_the_display(self):
        for args in (["https://example.test/"], ["explain", "--json", "https://example.test/"]):
            with self.subTest(args=args):
                result = self.run_corvane(*args, running_only=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertFalse(self.display.connected())

    def test_a_display_that_never_answers_means_no_windows(self):
        result = self.run_corvane("explain", "--json", "https://example.test/", running_only=True)
        self.assertTrue(self.display.connected())
        # Nothing runs the quiet browser, and the silent display showed no window of it: no
        # browser is running, and the link goes to the picker.
        self.assertEqual(result.returncode, 3, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(report["result"], {"kind": "picker", "browsers": []})
        self.assertTrue(report["rules"][0]["reason"].startswith("0 configured browser(s)"))


if __name__ == "__main__":
    unittest.main()
