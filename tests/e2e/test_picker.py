"""The picker of the real program under Xvfb and openbox: a link that no rule decides shows
the picker, a typed shortcut opens it, and Shift with the shortcut pins the browser. A browser
whose program is gone is not installed: the next rule decides, or the picker says that none is."""

import os
import re
import shutil
import signal
import sqlite3
import subprocess
import time
import unittest

from desktop import install_recording_browser, recorded_launches, recorded_tokens
from xsession import binary, start_x_session, wait_for

CONFIG = """pinningSeconds = 300

[[browsers]]
name = "alpha-browser"
shortcut = "a"
domains = ["chosen.test"]

[[browsers]]
name = "beta-browser"
shortcut = "b"

[[browsers]]
name = "gamma-browser"
shortcut = "g"
hidden = true
"""


def stored_preference(session, key):
    """(type, value) of one of Corvane's own preferences in the session, or None."""
    path = session.preferences_path
    if not path.exists():
        return None
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute("SELECT type, value FROM preferences WHERE domain = ? AND key = ?",
                          ("org.corvane.corvane-app", key)).fetchone()
    finally:
        db.close()


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def settles_idle(pid, window=2.0, allowed=0.02):
    """True once the process used at most `allowed` CPU seconds over `window` seconds."""
    before = cpu_seconds(pid)
    time.sleep(window)
    return cpu_seconds(pid) - before <= allowed


class PickerTest(unittest.TestCase):
    def setUp(self):
        self.session = start_x_session()
        self.addCleanup(self.session.stop)
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        for name in ("alpha-browser", "beta-browser", "gamma-browser"):
            install_recording_browser(self.session.data_dir / "applications", self.session.root,
                                      name)
        config = self.session.config_home / "corvane" / ".corvane.toml"
        config.parent.mkdir(parents=True)
        config.write_text(CONFIG)

    def start_corvane(self, link, startup_id=None):
        return self.session.start([binary("corvane"), link],
                                  CORVANE_TEST_LAUNCHES=str(self.launches),
                                  DESKTOP_STARTUP_ID=startup_id)

    def picker_window(self, corvane):
        def found():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            result = self.session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                          check=False)
            ids = result.stdout.split()
            return int(ids[0]) if ids else None
        return wait_for(found, timeout=30, what="the picker window")

    def opened(self, count):
        launches = recorded_launches(self.launches, count, timeout=10)
        self.assertGreaterEqual(len(launches), count, "browser launches")
        return launches

    def preference(self, key):
        return stored_preference(self.session, key)

    def screenshot(self, name):
        path = self.session.root / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.session.env(),
                       check=True, timeout=30, capture_output=True)
        keep = os.environ.get("CORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(path, os.path.join(keep, f"{name}.png"))
        return path

    def test_shortcut_opens_the_link_and_shift_pins_the_browser(self):
        corvane = self.start_corvane("https://undecided.test/first", startup_id="launcher-1_TIME7")
        window = self.picker_window(corvane)
        geometry = self.session.xdotool("getwindowgeometry", str(window)).stdout
        self.assertIn("Geometry", geometry)
        # Mapped is not yet drawn: the first frame may follow a moment later.
        wait_for(lambda: self.screenshot("picker").stat().st_size > 1000, timeout=20,
                 what="the picker drawn")

        # Keys typed while the link is shown go to the picker; "a" picks the first browser.
        self.session.activate(window)
        self.session.xdotool("key", "--clearmodifiers", "a")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(1), [["alpha-browser", "https://undecided.test/first"]])
        self.assertIsNone(self.preference("pinnedBrowser"))
        # A startup id of its own, with the key press's X server time: never the picker's.
        tokens = recorded_tokens(self.launches, 1)[0]
        self.assertEqual(set(tokens), {"DESKTOP_STARTUP_ID"})
        self.assertRegex(tokens["DESKTOP_STARTUP_ID"], r"^corvane-\d+-\d+-alpha-browser_TIME\d+$")
        key_time = int(re.search(r"_TIME(\d+)$", tokens["DESKTOP_STARTUP_ID"]).group(1))
        self.assertGreater(key_time, 0)

        # Shift with the hidden browser's shortcut picks it and pins it.
        corvane = self.start_corvane("https://undecided.test/second")
        window = self.picker_window(corvane)
        self.session.activate(window)
        before = time.time()
        self.session.xdotool("key", "shift+g")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(2)[1], ["gamma-browser", "https://undecided.test/second"])
        self.assertEqual(self.preference("pinnedBrowser"), ("string", "gamma-browser"))
        kind, pinned_at = self.preference("lastPinnedTime")
        self.assertEqual(kind, "date")
        self.assertLess(abs(pinned_at - before), 30)

        # The next undecided link goes straight to the pinned browser, without a window, and
        # the browser gets the startup id the desktop gave Corvane.
        corvane = self.start_corvane("https://undecided.test/third", startup_id="launcher-3_TIME9")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(3)[2], ["gamma-browser", "https://undecided.test/third"])
        self.assertEqual(recorded_tokens(self.launches, 3)[2],
                         {"DESKTOP_STARTUP_ID": "launcher-3_TIME9"})
        log = (self.session.home / ".corvane.log").read_text()
        self.assertIn("trying to open pinned browser gamma-browser", log)

    def test_control_with_a_shortcut_remembers_the_site_and_its_next_link_needs_no_picker(self):
        config = self.session.config_home / "corvane" / ".corvane.toml"
        corvane = self.start_corvane("https://docs.remembered.test/first")
        window = self.picker_window(corvane)
        self.session.activate(window)
        self.session.xdotool("key", "--clearmodifiers", "ctrl+b")
        self.assertEqual(corvane.wait(timeout=20), 0, corvane.stderr_path.read_text())
        self.assertEqual(self.opened(1), [["beta-browser", "https://docs.remembered.test/first"]])
        # The user's text stays as it was; the host joins the entry's table.
        self.assertEqual(config.read_text(), CONFIG.replace(
            'shortcut = "b"\n', 'shortcut = "b"\ndomains = ["docs.remembered.test"]\n'))
        log = (self.session.home / ".corvane.log").read_text()
        self.assertIn('remember: Added "docs.remembered.test" to the domains of beta-browser', log)

        # The next link to the site is decided by the new rule: no window.
        corvane = self.start_corvane("https://docs.remembered.test/second")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(2)[1], ["beta-browser", "https://docs.remembered.test/second"])

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.session.env(),
                                capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def test_control_c_copies_the_link_which_stays_on_the_clipboard_until_another_copy(self):
        corvane = self.start_corvane("https://undecided.test/copied?x=1")
        window = self.picker_window(corvane)
        self.session.activate(window)
        self.session.xdotool("key", "--clearmodifiers", "ctrl+c")
        # The window goes, but without a clipboard manager the copy lives only as long as the
        # program that made it: the process stays and serves it.
        wait_for(lambda: not self.session.xdotool("search", "--onlyvisible", "--pid",
                                                  str(corvane.pid), check=False).stdout.split(),
                 what="the picker gone")
        self.assertEqual(self.clipboard(), "https://undecided.test/copied?x=1")
        self.assertIsNone(corvane.poll(), "the process serves the copied link")
        self.assertEqual(self.clipboard(), "https://undecided.test/copied?x=1")
        log = (self.session.home / ".corvane.log").read_text()
        self.assertIn("The user copied the link from the picker: not opening "
                      "https://undecided.test/copied?x=1", log)

        # Another program's copy takes the clipboard over: nothing is left to serve.
        other = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"],
                                 env=self.session.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        other.stdin.write(b"something else")
        other.stdin.close()
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(recorded_launches(self.launches, 0, timeout=0), [])

    def test_started_without_a_link_shows_the_main_window_and_a_link_turns_it_into_the_picker(self):
        corvane = self.session.start([binary("corvane")], CORVANE_TEST_LAUNCHES=str(self.launches))
        window = self.picker_window(corvane)
        name = self.session.xdotool("getwindowname", str(window)).stdout.strip()
        self.assertEqual(name, "Corvane")
        self.screenshot("main-window")

        handing = self.start_corvane("https://undecided.test/handed", startup_id="launcher-2_TIME5")
        self.assertEqual(handing.wait(timeout=20), 0, "the link is handed to the running one")
        # Still one window: the same one now shows the picker.
        wait_for(lambda: self.session.xdotool(
            "search", "--onlyvisible", "--pid", str(corvane.pid), check=False).stdout.split()
            == [str(window)], what="one window")
        self.session.activate(window)
        self.session.xdotool("key", "b")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(1), [["beta-browser", "https://undecided.test/handed"]])
        # The sender's startup id went to the window; the browser gets one made for the key.
        startup_id = recorded_tokens(self.launches, 1)[0]["DESKTOP_STARTUP_ID"]
        self.assertRegex(startup_id, r"^corvane-\d+-\d+-beta-browser_TIME\d+$")

    def test_a_decided_link_handed_over_leaves_the_offered_link_in_the_picker(self):
        corvane = self.start_corvane("https://undecided.test/offered")
        window = self.picker_window(corvane)
        handing = self.start_corvane("https://chosen.test/now")
        self.assertEqual(handing.wait(timeout=20), 0, handing.stderr_path.read_text())
        self.assertEqual(self.opened(1), [["alpha-browser", "https://chosen.test/now"]])
        # The picker still offers its link: the process stays with its window.
        self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
        self.assertEqual(self.session.xdotool("search", "--onlyvisible", "--pid",
                                              str(corvane.pid)).stdout.split(), [str(window)])
        self.session.activate(window)
        self.session.xdotool("key", "b")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(2)[1], ["beta-browser", "https://undecided.test/offered"])

    def hand_over(self, link):
        handing = self.start_corvane(link)
        self.assertEqual(handing.wait(timeout=20), 0, handing.stderr_path.read_text())

    def test_links_no_rule_decides_wait_their_turn_in_one_picker(self):
        corvane = self.start_corvane("https://undecided.test/first")
        window = self.picker_window(corvane)
        self.hand_over("https://undecided.test/second")
        # A decided link is not held up by the ones waiting for the user.
        self.hand_over("https://chosen.test/now")
        self.assertEqual(self.opened(1), [["alpha-browser", "https://chosen.test/now"]])
        wait_for(lambda: "assign https://undecided.test/second to urlData"
                 in (self.session.home / ".corvane.log").read_text(), what="the second offered")
        self.screenshot("picker-queue")

        self.session.activate(window)
        self.session.xdotool("key", "b")
        self.assertEqual(self.opened(2)[1], ["beta-browser", "https://undecided.test/first"])
        # The same picker now offers the second link.
        time.sleep(0.5)
        self.assertIsNone(corvane.poll(), "the picker stays for the link still waiting")
        self.session.activate(window)
        self.session.xdotool("key", "a")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(self.opened(3)[2], ["alpha-browser", "https://undecided.test/second"])

    def test_a_picker_told_to_end_keeps_its_links_for_the_next_start(self):
        corvane = self.start_corvane("https://undecided.test/kept-1")
        self.picker_window(corvane)
        self.hand_over("https://undecided.test/kept-2")
        wait_for(lambda: "assign https://undecided.test/kept-2 to urlData"
                 in (self.session.home / ".corvane.log").read_text(), what="the second offered")
        corvane.send_signal(signal.SIGTERM)
        self.assertEqual(corvane.wait(timeout=20), 0)
        log = (self.session.home / ".corvane.log").read_text()
        self.assertIn("Kept 2 links the picker offered for the next start", log)
        self.assertEqual(list(self.launches.iterdir()), [])

        # The next start, for a link a rule decides, offers them again, in their order.
        corvane = self.start_corvane("https://chosen.test/next")
        self.assertEqual(self.opened(1), [["alpha-browser", "https://chosen.test/next"]])
        window = self.picker_window(corvane)
        for count, link in ((2, "https://undecided.test/kept-1"),
                            (3, "https://undecided.test/kept-2")):
            self.session.activate(window)
            self.session.xdotool("key", "b")
            self.assertEqual(self.opened(count)[count - 1], ["beta-browser", link])
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertIn("Offering again 2 links kept when Corvane last ended",
                      (self.session.home / ".corvane.log").read_text())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "a full runtime directory is a tmpfs mounted in a private namespace")
    def test_an_instance_without_room_for_its_socket_lets_later_links_route_themselves(self):
        # The lock file exists and the last inode is taken: the socket cannot be made.
        script = """
set -u
mount -t tmpfs -o size=1m,nr_inodes=3,mode=0700 tmpfs "$XDG_RUNTIME_DIR" || exit 90
: > "$XDG_RUNTIME_DIR/instance.lock"
: > "$XDG_RUNTIME_DIR/filler"
"$1" https://undecided.test/full & first=$!
until grep -q "No single instance" "$HOME/.corvane.log" 2>/dev/null; do sleep 0.05; done
"$1" https://chosen.test/full
echo "second exited $?"
kill -0 "$first" && echo "first still running"
kill "$first"
wait "$first"
echo "first exited $?"
"""
        runner = self.session.start(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             str(binary("corvane"))],
            CORVANE_TEST_LAUNCHES=str(self.launches))
        self.assertEqual(runner.wait(timeout=60), 0, runner.stderr_path.read_text())
        output = runner.stdout_path.read_text()
        self.assertEqual(output.split("\n")[:3],
                         ["second exited 0", "first still running", "first exited 0"], output)
        self.assertEqual(self.opened(1), [["alpha-browser", "https://chosen.test/full"]])
        self.assertIn("links are routed without the single instance",
                      runner.stderr_path.read_text())

    def test_open_windows_rest_once_their_animations_end(self):
        # An endless animation costs a few percent of a core for as long as the window is
        # open; at rest the process draws nothing and its CPU time stands still.
        for what, args in (("main window", []), ("picker", ["https://undecided.test/rest"])):
            with self.subTest(what):
                corvane = self.session.start([binary("corvane"), *args],
                                             CORVANE_TEST_LAUNCHES=str(self.launches))
                try:
                    self.picker_window(corvane)
                    wait_for(lambda: settles_idle(corvane.pid), timeout=30,
                             what=f"the {what} at rest")
                    self.assertTrue(settles_idle(corvane.pid), f"the {what} stays at rest")
                finally:
                    corvane.terminate()
                    corvane.wait(timeout=10)

    def test_closing_the_main_window_quits(self):
        corvane = self.session.start([binary("corvane")], CORVANE_TEST_LAUNCHES=str(self.launches))
        window = self.picker_window(corvane)
        self.session.activate(window)
        self.session.xdotool("key", "alt+F4")  # openbox closes the active window
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(corvane.stderr_path.read_text(errors="replace"), "")
        self.assertEqual(list(self.launches.iterdir()), [])

    def test_closing_the_picker_is_the_users_answer_for_each_link_it_offers(self):
        for links in (["https://undecided.test/only"],
                      ["https://undecided.test/first", "https://undecided.test/second"]):
            with self.subTest(links=links):
                log = self.session.home / ".corvane.log"
                log.unlink(missing_ok=True)
                corvane = self.start_corvane(links[0])
                window = self.picker_window(corvane)
                for link in links[1:]:
                    self.hand_over(link)
                    wait_for(lambda: f"assign {link} to urlData" in log.read_text(),
                             what="the link offered")
                self.session.activate(window)
                self.session.xdotool("key", "alt+F4")  # openbox closes the active window
                self.assertEqual(corvane.wait(timeout=20), 0)
                self.assertEqual(corvane.stderr_path.read_text(errors="replace"), "")
                lines = log.read_bytes().decode().split("\r\n")
                closed = [line.split(" - ", 1)[-1] for line in lines
                          if "closed the picker" in line]
                self.assertEqual(closed, [f"NOTICE: The user closed the picker: not opening {link}"
                                          for link in links])
                self.assertEqual(list(self.launches.iterdir()), [])

    def test_the_first_start_without_a_link_writes_the_configuration_for_this_machine(self):
        config = self.session.config_home / "corvane" / ".corvane.toml"
        config.unlink()
        config.parent.rmdir()
        corvane = self.session.start([binary("corvane")], CORVANE_TEST_LAUNCHES=str(self.launches))
        try:
            window = self.picker_window(corvane)
            self.assertEqual(self.session.xdotool("getwindowname", str(window)).stdout.strip(),
                             "Corvane")
            # Written before the window shows, with the browsers found here, for the main
            # window's "edit the config" to open.
            text = config.read_text()
            for name in ("alpha-browser", "beta-browser", "gamma-browser"):
                self.assertIn(f'name = "{name}"', text)
            self.assertEqual(config.stat().st_mode & 0o777, 0o600)
            log = (self.session.home / ".corvane.log").read_text()
            self.assertIn("CRITICAL: No config -> generate default one", log)
            self.assertIn(f"NOTICE: Wrote the first configuration to {config}", log)
        finally:
            corvane.terminate()
            corvane.wait(timeout=10)

    def test_the_main_window_opens_the_log_with_the_default_application_for_its_type(self):
        # No editor of a list: the desktop's default for text/x-log and text/plain, found as
        # xdg-open finds it (the shared MIME database tells the log file's type).
        (self.session.data_dir / "mime").symlink_to("/usr/share/mime")
        applications = self.session.data_dir / "applications"
        install_recording_browser(applications, self.session.root, "org.example.Notes")
        entry = applications / "org.example.Notes.desktop"
        entry.write_text(entry.read_text().replace(
            "x-scheme-handler/http;x-scheme-handler/https;", "text/plain;text/x-log;"))
        (self.session.config_home / "mimeapps.list").write_text(
            "[Default Applications]\ntext/plain=org.example.Notes.desktop\n"
            "text/x-log=org.example.Notes.desktop\n")
        log = self.session.home / ".corvane.log"
        corvane = self.session.start([binary("corvane")], CORVANE_TEST_LAUNCHES=str(self.launches))
        try:
            window = self.picker_window(corvane)
            wait_for(lambda: "applicationDidFinishLaunching" in log.read_text(), what="the log")
            self.session.activate(window)
            # Tab through "copy config", "edit config", "copy log" to "open the log".
            self.session.xdotool("key", "--delay", "50", "Tab", "Tab", "Tab", "Tab", "space")
            self.assertEqual(self.opened(1), [["org.example.Notes", str(log)]])
            self.assertNotIn("cannot open logs", log.read_text())
        finally:
            corvane.terminate()
            corvane.wait(timeout=10)


WARNING = "WARNING: Invalid browser configuration: {}. Ignoring"


class MissingProgramTest(unittest.TestCase):
    """Browsers whose desktop entry is still there but whose program is not."""

    def setUp(self):
        self.session = start_x_session()
        self.addCleanup(self.session.stop)
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        self.applications = self.session.data_dir / "applications"
        self.programs = {name: install_recording_browser(self.applications, self.session.root, name)
                         for name in ("alpha-browser", "beta-browser")}
        self.config = self.session.config_home / "corvane" / ".corvane.toml"
        self.config.parent.mkdir(parents=True)

    def make_unusable(self, name, how):
        """Leaves the entry of `name` in place, its program gone in the way `how` says."""
        entry = self.applications / f"{name}.desktop"
        if how == "program removed":
            self.programs[name].unlink()
        elif how == "program not executable":
            self.programs[name].chmod(0o644)
        elif how == "TryExec not in PATH":
            entry.write_text(entry.read_text() + "TryExec=no-such-browser-program\n")
        else:
            raise ValueError(how)

    def start_corvane(self, link):
        return self.session.start([binary("corvane"), link],
                                  CORVANE_TEST_LAUNCHES=str(self.launches))

    def log_lines(self):
        log = self.session.home / ".corvane.log"
        text = log.read_bytes().decode(errors="replace") if log.exists() else ""
        return [line.split(" - ", 1)[-1] for line in text.split("\r\n") if line]

    def test_a_domain_rule_whose_browser_is_gone_gives_way_to_the_default(self):
        self.config.write_text(
            '[[browsers]]\nname = "alpha-browser"\nshortcut = "a"\ndomains = ["rule.test"]\n\n'
            '[[browsers]]\nname = "beta-browser"\nshortcut = "b"\ndefault = true\n')
        for number, how in enumerate(("TryExec not in PATH", "program not executable",
                                      "program removed"), start=1):
            with self.subTest(how=how):
                install_recording_browser(self.applications, self.session.root, "alpha-browser")
                self.make_unusable("alpha-browser", how)
                log_before = len(self.log_lines())
                link = f"https://rule.test/{number}"
                corvane = self.start_corvane(link)
                self.assertEqual(corvane.wait(timeout=20), 0,
                                 corvane.stderr_path.read_text(errors="replace"))
                self.assertEqual(recorded_launches(self.launches, number, timeout=10)[-1],
                                 ["beta-browser", link])
                new_lines = self.log_lines()[log_before:]
                self.assertEqual(new_lines.count(WARNING.format("alpha-browser")), 1, new_lines)
                self.assertIn(f"DEBUG: using beta-browser as default one for {link}", new_lines)
        self.assertEqual(len(recorded_launches(self.launches, 3)), 3, "alpha never started")

    def test_a_link_with_only_missing_browsers_shows_a_picker_that_says_so(self):
        self.config.write_text(
            '[[browsers]]\nname = "alpha-browser"\nshortcut = "a"\ndomains = ["rule.test"]\n\n'
            '[[browsers]]\nname = "beta-browser"\nshortcut = "b"\ndefault = true\n')
        self.make_unusable("alpha-browser", "program removed")
        self.make_unusable("beta-browser", "TryExec not in PATH")
        corvane = self.start_corvane("https://rule.test/nowhere")

        def window():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            ids = self.session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                       check=False).stdout.split()
            return int(ids[0]) if ids else None
        picker = wait_for(window, timeout=30, what="the picker window")
        # Sized to its message, not the 40x20 of an empty strip.
        geometry = self.session.xdotool("getwindowgeometry", str(picker)).stdout
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        self.assertGreater(width, 300, geometry)
        self.assertGreater(height, 40, geometry)
        # Its name says what it is for and for which link (the desktop adds the program's).
        self.assertEqual(self.session.xdotool("getwindowname", str(picker)).stdout.strip(),
                         "Choose a browser for rule.test \u2014 Corvane")
        # Keys and Shift update the views again; the warnings stay one per browser.
        self.session.activate(picker)
        self.session.xdotool("key", "a")
        self.session.xdotool("key", "shift+b")
        wait_for(lambda: stored_preference(self.session, "lastPinnedTime") is not None,
                 what="Shift with a key stores the pin's time")
        path = self.session.root / "picker-nothing-installed.png"
        subprocess.run(["import", "-window", str(picker), str(path)], env=self.session.env(),
                       check=True, timeout=30, capture_output=True)
        keep = os.environ.get("CORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(path, os.path.join(keep, path.name))
        self.assertIsNone(corvane.poll(), "the picker stays open")
        self.assertEqual(list(self.launches.iterdir()), [])
        lines = self.log_lines()
        for name in ("alpha-browser", "beta-browser"):
            self.assertEqual(lines.count(WARNING.format(name)), 1, lines)
        self.assertIn("DEBUG: assign https://rule.test/nowhere to urlData", lines)


if __name__ == "__main__":
    unittest.main()
