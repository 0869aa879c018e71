"""`corvane settings` under Xvfb and openbox: the window of the real program, a setting changed
with the keyboard ends up in the file through the writer (comments kept), and a file that does
not parse is shown and left as it was, and `corvane remember` run meanwhile loses nothing. The
window closes like any other and the process ends."""

import os
import shutil
import subprocess
import tomllib
import unittest

from desktop import install_recording_browser
from xsession import binary, start_x_session, wait_for

CONFIG = """# My links
stripTrackingAttributes = false  # I want to see them

[[browsers]]
name = "alpha-browser"
shortcut = "a"
"""


class SettingsWindowTest(unittest.TestCase):
    def setUp(self):
        self.session = start_x_session()
        self.addCleanup(self.session.stop)
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        install_recording_browser(self.session.data_dir / "applications", self.session.root,
                                  "alpha-browser")
        self.config = self.session.config_home / "corvane" / ".corvane.toml"
        self.config.parent.mkdir(parents=True)

    def start_settings(self):
        return self.session.start([binary("corvane"), "settings"],
                                  CORVANE_TEST_LAUNCHES=str(self.launches))

    def settings_window(self, corvane):
        def found():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            result = self.session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                          check=False)
            ids = result.stdout.split()
            return int(ids[0]) if ids else None
        return wait_for(found, timeout=30, what="the settings window")

    def screenshot(self, name):
        path = self.session.root / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.session.env(),
                       check=True, timeout=30, capture_output=True)
        keep = os.environ.get("CORVANE_SCREENSHOT_DIR")
        if keep:
            shutil.copy(path, os.path.join(keep, f"{name}.png"))
        return path

    def close(self, corvane, window):
        # Closed through the window manager, as a user closes it: the process ends by itself.
        # On a loaded machine the key can reach openbox before the window has the focus it was
        # given; the user would press it again.
        for attempt in range(3):
            self.session.activate(window)
            self.session.xdotool("key", "--clearmodifiers", "alt+F4")
            try:
                status = corvane.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                if attempt == 2:
                    raise
        self.assertEqual(status, 0, corvane.stderr_path.read_text(errors="replace"))

    def test_a_setting_switched_with_the_keyboard_is_written_at_once(self):
        self.config.write_text(CONFIG)
        corvane = self.start_settings()
        window = self.settings_window(corvane)
        title = self.session.xdotool("getwindowname", str(window)).stdout.strip()
        self.assertEqual(title, "Settings — Corvane")
        wait_for(lambda: self.screenshot("settings").stat().st_size > 1000, timeout=20,
                 what="the settings window drawn")

        # Tab reaches the first setting; Space switches it, and the file has it at once.
        self.session.activate(window)
        self.session.xdotool("key", "--clearmodifiers", "Tab")
        self.session.xdotool("key", "--clearmodifiers", "space")
        wait_for(lambda: "stripTrackingAttributes = true" in self.config.read_text(),
                 timeout=20, what="the setting in the file")
        self.assertEqual(self.config.read_text(),
                         CONFIG.replace("stripTrackingAttributes = false",
                                        "stripTrackingAttributes = true"))
        self.assertEqual((self.config.parent / ".corvane.toml.bak").read_text(), CONFIG)
        self.close(corvane, window)
        self.assertEqual(list(self.launches.iterdir()), [], "nothing was opened")

    def test_remember_in_a_terminal_while_the_window_is_open_loses_no_edit(self):
        self.config.write_text(CONFIG)
        corvane = self.start_settings()
        window = self.settings_window(corvane)
        remembered = subprocess.run([binary("corvane"), "remember", "https://news.test/a",
                                     "alpha-browser"], env=self.session.env(),
                                    capture_output=True, text=True, timeout=20)
        self.assertEqual(remembered.returncode, 0, remembered.stderr)
        self.session.activate(window)
        self.session.xdotool("key", "--clearmodifiers", "Tab")
        self.session.xdotool("key", "--clearmodifiers", "space")
        wait_for(lambda: "stripTrackingAttributes = true" in self.config.read_text(),
                 timeout=20, what="the setting in the file")
        saved = tomllib.loads(self.config.read_text())
        self.assertEqual(saved["browsers"][0]["domains"], ["news.test"], "remember's edit stays")
        self.assertIs(saved["stripTrackingAttributes"], True)
        self.close(corvane, window)

    def test_a_file_that_does_not_parse_is_shown_and_left_alone(self):
        broken = CONFIG + "[[browsers]\nname = \"beta\"\n"
        self.config.write_text(broken)
        corvane = self.start_settings()
        window = self.settings_window(corvane)
        self.session.activate(window)
        # Keys that would switch a setting change nothing: there is none to switch.
        for key in ("Tab", "space", "Tab", "space"):
            self.session.xdotool("key", "--clearmodifiers", key)
        self.close(corvane, window)
        self.assertEqual(self.config.read_text(), broken)
        self.assertFalse((self.config.parent / ".corvane.toml.bak").exists())

    def test_a_first_start_writes_the_first_configuration_to_edit(self):
        corvane = self.start_settings()
        window = self.settings_window(corvane)
        self.assertIn('name = "alpha-browser"', self.config.read_text())
        self.close(corvane, window)

    def test_without_a_display_it_says_so(self):
        self.config.write_text(CONFIG)
        result = subprocess.run([binary("corvane"), "settings"],
                                env=self.session.env(display=False), capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no display", result.stderr)
        self.assertEqual(self.config.read_text(), CONFIG)


if __name__ == "__main__":
    unittest.main()
