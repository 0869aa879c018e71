"""The windows as a screen reader sees them: the real program under Xvfb and openbox, read
through AT-SPI (pyatspi) on a private session bus and a private accessibility bus. The picker
says what it is for, its first browser has the focus, the keys move it, Return opens and Escape
closes; the main window's texts are in the tree and its results are said; the settings window
names every control, and a switch toggled through AT-SPI is saved.

One session serves the whole file: libatspi keeps the accessibility bus it first connected to
for the life of the process."""

import importlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import tomllib
import unittest
from pathlib import Path

from desktop import install_recording_browser, recorded_launches
from session import SESSION_BUS_CONFIG, stop_process, wait_for
from xsession import binary, start_x_session

CONFIG = """[[browsers]]
name = "alpha-browser"
shortcut = "a"

[[browsers]]
name = "beta-browser"

[[browsers]]
name = "gamma-browser"
shortcut = "g"
"""

BUS_LAUNCHER = Path("/usr/libexec/at-spi-bus-launcher")


def import_pyatspi():
    """pyatspi, or None. Debian installs it (python3-pyatspi) for the system's interpreter; the
    tests may run under another build of the same Python version, which loads it from there."""
    try:
        return importlib.import_module("pyatspi")
    except ImportError:
        system = "/usr/lib/python3/dist-packages"
        if system in sys.path or not Path(system, "pyatspi").is_dir():
            return None
        sys.path.append(system)
        try:
            return importlib.import_module("pyatspi")
        except ImportError:
            return None


def missing_tools():
    missing = [name for name in ("dbus-daemon", "dbus-send", "Xvfb", "openbox", "xdotool")
               if shutil.which(name) is None]
    if not BUS_LAUNCHER.exists():
        missing.append(str(BUS_LAUNCHER))
    if import_pyatspi() is None:
        missing.append("pyatspi")
    return missing


def children_of(pid):
    """The pids of the direct children of `pid`."""
    children = set()
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            children.update(int(child) for child in (task / "children").read_text().split())
        except OSError:
            pass
    return children


def end_pid(pid, timeout=5.0):
    """SIGTERM to a process this test did not start itself but knows by its pid (the bus the
    bus launcher started, the registry that bus started); SIGKILL if it lingers."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if has_ended(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def has_ended(pid):
    """Gone, or a zombie its parent has yet to reap."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


class AccessibleSession:
    """An X session with a private session bus and, on it, the accessibility bus that
    at-spi-bus-launcher starts. Every process it starts, and every one those start, is ended
    by its pid in stop()."""

    def __init__(self):
        self.x = start_x_session()
        self.bus = None
        self.bus_address = None
        self.launcher = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def env(self, **extra):
        extra.setdefault("DBUS_SESSION_BUS_ADDRESS", self.bus_address)
        # Qt asks the session bus whether a screen reader runs; here it is always on.
        extra.setdefault("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1")
        return self.x.env(**extra)

    def _start(self):
        root = self.x.root
        socket = root / "session-bus"
        self.bus_address = f"unix:path={socket}"
        config = root / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(socket=socket))
        with open(root / "session-bus.log", "ab") as log:
            self.bus = subprocess.Popen(
                ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}"],
                env=self.x.env(), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(socket.exists, timeout=20, what="the private session bus")
        # The launcher reads the desktop's accessibility settings: their schemas are the
        # system's, and what it writes stays in memory.
        launcher_env = self.env(XDG_DATA_DIRS="/usr/local/share:/usr/share",
                                GSETTINGS_BACKEND="memory")
        with open(root / "a11y-bus.log", "ab") as log:
            self.launcher = subprocess.Popen(
                [BUS_LAUNCHER, "--launch-immediately", "--a11y=1", "--screen-reader=0"],
                env=launcher_env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        self.a11y_address = wait_for(self._a11y_address, timeout=20,
                                     what="the accessibility bus")
        # libatspi (and so pyatspi) in this process reads the bus of this session.
        os.environ["DISPLAY"] = self.x.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address

    def _a11y_address(self):
        if self.launcher.poll() is not None:
            raise AssertionError("at-spi-bus-launcher exited: "
                                 + (self.x.root / "a11y-bus.log").read_text(errors="replace"))
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=self.env(), capture_output=True, text=True, timeout=10)
        return result.stdout.strip() if result.returncode == 0 else None

    def start(self, args, **extra):
        return self.x.start(args, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **extra)

    def stop(self):
        # The programs first, then what the launcher started (its bus, and the registry that
        # bus started), then the launcher, the session bus and the X session.
        for process in reversed(self.x.processes):
            stop_process(process)
        self.x.processes = []
        if self.launcher:
            bus_pids = children_of(self.launcher.pid)
            registry_pids = set()
            for pid in bus_pids:
                registry_pids |= children_of(pid)
            for pid in registry_pids:
                end_pid(pid)
            stop_process(self.launcher)
            for pid in bus_pids:
                end_pid(pid)
        if self.bus:
            stop_process(self.bus)
        self.x.stop()


class AccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = missing_tools()
        if missing:
            raise unittest.SkipTest("needs " + ", ".join(missing))
        cls.session = AccessibleSession()
        cls.pyatspi = import_pyatspi()
        x = cls.session.x
        for name in ("alpha-browser", "beta-browser", "gamma-browser"):
            install_recording_browser(x.data_dir / "applications", x.root, name)
        config = x.config_home / "corvane" / ".corvane.toml"
        config.parent.mkdir(parents=True)
        config.write_text(CONFIG)
        # Corvane's own entry, which "Make default browser" makes the default; GIO takes an
        # entry only when its program is there.
        entry = Path(__file__).parents[2] / "data" / "org.corvane.corvane-app.desktop"
        (x.data_dir / "applications" / entry.name).write_text(
            entry.read_text().replace("Exec=corvane ", f"Exec={binary('corvane')} "))

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        self.launches = Path(self.session.x.root) / f"launches-{self.id().rsplit('.', 1)[-1]}"
        self.launches.mkdir()
        self.log = self.session.x.home / ".corvane.log"

    def start_corvane(self, *links):
        corvane = self.session.start([binary("corvane"), *links],
                                     CORVANE_TEST_LAUNCHES=str(self.launches))
        self.addCleanup(self.stop_corvane, corvane)
        return corvane

    def stop_corvane(self, corvane):
        # A Corvane ended with links in its picker keeps them for the next start: forgotten,
        # so that each test's Corvane offers its own links only.
        stop_process(corvane)
        (self.session.x.state_home / "corvane" / "unopened-links").unlink(missing_ok=True)

    # --- reading the tree ----------------------------------------------------------------

    def frame(self, corvane, name=None):
        """The window of `corvane` as AT-SPI has it, once it is named `name` (any name when
        None)."""
        def found():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            for app in self.pyatspi.Registry.getDesktop(0):
                if app is None or app.get_process_id() != corvane.pid:
                    continue
                for window in app:
                    if window.getRole() == self.pyatspi.ROLE_FRAME and (
                            name is None or window.name == name):
                        return window
            return None
        return wait_for(found, timeout=30, what=f"the window {name or ''} in the tree")

    def children(self, frame, role):
        return [child for child in frame if child.getRole() == role]

    def buttons(self, frame):
        return self.children(frame, self.pyatspi.ROLE_PUSH_BUTTON)

    def focused(self, frame):
        """The name of the child that has the focus, or None."""
        for child in frame:
            if child.getState().contains(self.pyatspi.STATE_FOCUSED):
                return child.name
        return None

    def wait_focused(self, frame, name):
        wait_for(lambda: self.focused(frame) == name, timeout=10,
                 what=f"the focus on {name!r} (it is on {self.focused(frame)!r})")

    def actions(self, accessible):
        action = accessible.queryAction()
        return [action.getName(i) for i in range(action.nActions)]

    def press(self, accessible, ends=False):
        """Does the accessible's press action; with `ends`, the press ends the program, which
        may be gone before it answers."""
        action = accessible.queryAction()
        try:
            action.doAction(self.actions(accessible).index("Press"))
        except Exception as error:
            if not ends or "disconnected" not in str(error):
                raise

    def key(self, *keys):
        for key in keys:
            self.session.x.xdotool("key", key)

    def activate(self, corvane):
        ids = self.session.x.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                     check=False).stdout.split()
        self.assertTrue(ids, "the window is mapped")
        self.session.x.activate(int(ids[0]))

    def log_lines(self):
        text = self.log.read_bytes().decode(errors="replace") if self.log.exists() else ""
        return [line.split(" - ", 1)[-1] for line in text.split("\r\n") if line]

    # --- the picker ----------------------------------------------------------------------

    def test_picker_says_what_it_is_for_and_names_each_browser_with_one_press(self):
        corvane = self.start_corvane("https://example.org/page")
        frame = self.frame(corvane, "Choose a browser for example.org")
        buttons = self.buttons(frame)
        self.assertEqual([button.name for button in buttons],
                         ["alpha-browser, shortcut a", "beta-browser", "gamma-browser, shortcut g"])
        for button in buttons:
            # Qt offers SetFocus on whatever takes the focus; the press is there once.
            self.assertEqual(self.actions(button), ["Press", "SetFocus"], button.name)
        self.assertEqual(self.focused(frame), "alpha-browser, shortcut a",
                         "the first browser has the focus when the picker appears")
        # Closed, so that no link is kept for the next test's Corvane.
        self.activate(corvane)
        self.key("Escape")
        self.assertEqual(corvane.wait(timeout=20), 0)

    def test_keys_move_the_focus_and_return_opens_the_focused_browser(self):
        corvane = self.start_corvane("https://example.org/keys")
        frame = self.frame(corvane, "Choose a browser for example.org")
        self.activate(corvane)
        self.wait_focused(frame, "alpha-browser, shortcut a")
        for key, expected in (("Tab", "beta-browser"), ("Right", "gamma-browser, shortcut g"),
                              ("shift+Tab", "beta-browser"), ("Left", "alpha-browser, shortcut a"),
                              ("Down", "beta-browser")):
            with self.subTest(key):
                self.key(key)
                self.wait_focused(frame, expected)
        # beta-browser has no shortcut: Return is the keyboard's way to it.
        self.key("Return")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(recorded_launches(self.launches, 1),
                         [["beta-browser", "https://example.org/keys"]])

    def test_press_through_atspi_opens_that_browser(self):
        corvane = self.start_corvane("https://example.org/press")
        frame = self.frame(corvane, "Choose a browser for example.org")
        self.press(self.buttons(frame)[2], ends=True)
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(recorded_launches(self.launches, 1),
                         [["gamma-browser", "https://example.org/press"]])

    def test_escape_gives_up_every_waiting_link(self):
        links = ["https://first.test/a", "https://second.test/b", "https://third.test/c"]
        corvane = self.start_corvane(*links)
        self.frame(corvane, "Choose a browser for first.test, 1 of 3")
        self.activate(corvane)
        self.key("Escape")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(list(self.launches.iterdir()), [])
        closed = [line for line in self.log_lines() if "closed the picker" in line]
        self.assertEqual(closed, [f"NOTICE: The user closed the picker: not opening {link}" for link in links])

    # --- the main window -----------------------------------------------------------------

    def test_main_window_texts_are_read_and_results_are_said(self):
        corvane = self.start_corvane()
        frame = self.frame(corvane, "Corvane")
        texts = [child.name for child in frame
                 if child.getRole() in (self.pyatspi.ROLE_LABEL, self.pyatspi.ROLE_HEADING)]
        self.assertEqual(texts[0], "Corvane")
        self.assertRegex(texts[1], r"^\d+\.\d+\.\d+ - \S+$")
        # The links the tests before routed are listed under their heading, each by its link.
        kept = subprocess.run([str(binary("corvane")), "history", "--json"],
                              env=self.session.x.env(), capture_output=True, text=True,
                              timeout=30)
        recent = [entry["link"] for entry in json.loads(kept.stdout)["links"]][:8]
        self.assertEqual(texts[2:], ["https://corvane.org"]
                         + (["Recent links"] + recent if recent else [])
                         + ["Corvane is not the default browser",
                            "Unless Corvane is the default browser, rules will not apply"])
        buttons = {button.name: button for button in self.buttons(frame)}
        self.assertEqual(sorted(buttons), sorted(
            ["Copy config path", "edit the config", "Copy log path",
             "open the log", "Settings", "Make default browser"]))
        for button in buttons.values():
            self.assertEqual(self.actions(button), ["Press", "SetFocus"], button.name)

        def alert():
            shown = [child.name for child in self.children(frame, self.pyatspi.ROLE_ALERT)
                     if child.getState().contains(self.pyatspi.STATE_SHOWING)]
            return shown[0] if shown else None
        self.assertIsNone(alert(), "nothing is said before an action")
        for button, said in (("Copy config path", "Config path copied"),
                             ("Make default browser", "Corvane is now the default browser")):
            with self.subTest(button):
                self.press(buttons[button])
                wait_for(lambda: alert() == said, timeout=10,
                         what=f"{said!r} (said: {alert()!r})")

    # --- the settings window -------------------------------------------------------------

    def walk(self, accessible):
        yield accessible
        for child in accessible:
            if child is not None:
                yield from self.walk(child)

    def test_the_main_windows_settings_button_opens_the_settings_window(self):
        corvane = self.start_corvane()
        frame = self.frame(corvane, "Corvane")
        buttons = {button.name: button for button in self.buttons(frame)}
        self.press(buttons["Settings"])
        settings = self.frame(corvane, "Settings")
        headings = [a.name for a in self.walk(settings)
                    if a.getRole() == self.pyatspi.ROLE_HEADING]
        self.assertIn("Corvane settings", headings)

    def test_settings_window_names_every_control_and_a_switch_pressed_is_saved(self):
        config = self.session.x.config_home / "corvane" / ".corvane.toml"
        self.addCleanup(config.write_text, CONFIG)
        corvane = self.start_corvane("settings")
        frame = self.frame(corvane, "Settings")
        roles = {self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_CHECK_BOX,
                 self.pyatspi.ROLE_TOGGLE_BUTTON, self.pyatspi.ROLE_TEXT,
                 self.pyatspi.ROLE_ENTRY, self.pyatspi.ROLE_SPIN_BUTTON,
                 self.pyatspi.ROLE_COMBO_BOX}
        controls = [a for a in self.walk(frame) if a.getRole() in roles]
        self.assertGreater(len(controls), 20, "the settings and each browser's controls")
        # The text inside a combo box or a spin box shows its value; the box is what is named.
        inner = {self.pyatspi.ROLE_COMBO_BOX, self.pyatspi.ROLE_SPIN_BUTTON}
        unnamed = [(a.getRoleName(), a.parent.getRoleName()) for a in controls
                   if not a.name and not (a.getRole() == self.pyatspi.ROLE_TEXT
                                          and a.parent.getRole() in inner)]
        self.assertEqual(unnamed, [], "every control has a name")
        headings = [a.name for a in self.walk(frame) if a.getRole() == self.pyatspi.ROLE_HEADING]
        for heading in ("Corvane settings", "General", "Try a link",
                        "Browsers, in the picker's order"):
            self.assertIn(heading, headings)

        switch = next(a for a in controls
                      if a.name.startswith("Remove tracking parameters"))
        action = switch.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Toggle", names)
        action.doAction(names.index("Toggle"))
        wait_for(lambda: "stripTrackingAttributes = true" in config.read_text(), timeout=10,
                 what="the switched setting in the file")
        saved = tomllib.loads(config.read_text())
        self.assertEqual(saved.pop("stripTrackingAttributes"), True)
        self.assertEqual(saved, tomllib.loads(CONFIG), "the rest as it was")
