"""Browser profiles end to end: the real binary in a throw-away home whose browsers keep their
profiles in their own files (a Chromium Local State, a Firefox profiles.ini with installs.ini,
a Flatpak and a Snap layout), launching fake browsers that record how they were started."""

import shutil
import subprocess
import time
import tomllib
import unittest
from pathlib import Path

from desktop import CORVANE, RECORDER, FakeDesktop

DATA = Path(__file__).resolve().parents[1] / "data" / "profiles"

# Two entries of one browser, a Flatpak, a browser known by its program only, and a Firefox
# profile that does not exist.
CONFIG = """
pinningSeconds = 120

[[browsers]]
name = "chromium"
profile = "Personal"
shortcut = "p"
domains = ["home.test"]

[[browsers]]
name = "chromium"
profile = "Work"
shortcut = "w"
domains = ["work.test"]
apps = ["Chat"]
arguments = ["--new-window"]

[[browsers]]
name = "org.chromium.Chromium"
profile = 'Café "Bar"'
shortcut = "c"
domains = ["flatpak.test"]

[[browsers]]
name = "work-brave"
profile = "Work"
shortcut = "b"
domains = ["brave.test"]

[[browsers]]
name = "firefox-esr"
profile = "Work Mail"
shortcut = "m"
domains = ["mail.test"]
arguments = ["-new-tab"]

[[browsers]]
name = "firefox-esr"
profile = "Nobody"
shortcut = "n"
domains = ["unknown.test"]
arguments = ["-new-tab"]
"""


def copy_fixture(name, destination):
    """Copies the fixture file `name` to `destination`, making its folders."""
    destination.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(DATA / name, destination)


class ProfilesCase(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        home = self.desktop.home
        self.desktop.add_browser("chromium", name="Chromium")
        self.desktop.add_browser("org.chromium.Chromium", name="Chromium (Flatpak)")
        self.desktop.add_browser("firefox-esr", name="Firefox ESR", exec_args="%u")
        self.desktop.add_browser("firefox_firefox", name="Firefox (Snap)", exec_args="%u")
        self.add_brave_by_program()
        # The application the `apps` rule names, so that a check of the configuration finds it.
        (self.desktop.data_dir / "applications" / "org.example.Chat.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Chat\nExec=/bin/true\n")
        copy_fixture("chromium-local-state.json", home / ".config/chromium/Local State")
        copy_fixture("chromium-local-state.json",
                     home / ".var/app/org.chromium.Chromium/config/chromium/Local State")
        brave = home / ".config/BraveSoftware/Brave-Browser/Local State"
        brave.parent.mkdir(parents=True)
        brave.write_text('{"profile": {"info_cache": {"Profile 7": {"name": "Work"}}}}')
        copy_fixture("firefox-profiles.ini", home / ".mozilla/firefox/profiles.ini")
        copy_fixture("firefox-installs.ini", home / ".mozilla/firefox/installs.ini")
        snap = home / "snap/firefox/common/.mozilla/firefox/profiles.ini"
        snap.parent.mkdir(parents=True)
        snap.write_text("[Profile0]\nName=snappy\nIsRelative=1\nPath=s.snappy\nDefault=1\n")

    def tearDown(self):
        self.desktop.close()

    def add_brave_by_program(self):
        """An entry of an id no table knows, whose program is named as Brave's is."""
        program = self.desktop.bin / "brave-browser"
        program.write_text(RECORDER)
        program.chmod(0o755)
        (self.desktop.data_dir / "applications" / "work-brave.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Brave for work\n"
            f"Exec=env BRAVE_FLAGS=1 {program} %U\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")

    def route(self, link):
        """Runs corvane with `link` and returns the one launch it caused."""
        for record in self.desktop.launches.iterdir():
            record.unlink()
        result = self.desktop.run(link)
        self.assertEqual(result.returncode, 0, result.stderr)
        launched = self.desktop.launched()
        self.assertEqual(len(launched), 1, launched)
        return launched[0]


class LaunchTest(ProfilesCase):
    def test_each_entry_starts_its_profile_before_its_arguments(self):
        self.desktop.write_config(CONFIG)
        cases = [
            ("https://home.test/a", ["chromium", "--profile-directory=Default"]),
            ("https://work.test/a", ["chromium", "--profile-directory=Profile 1", "--new-window"]),
            ("https://flatpak.test/a", ["org.chromium.Chromium", "--profile-directory=Profile 3"]),
            ("https://brave.test/a", ["brave-browser", "--profile-directory=Profile 7"]),
            ("https://mail.test/a", ["firefox-esr", "-P", "Work Mail", "-new-tab"]),
        ]
        for link, command in cases:
            with self.subTest(link=link):
                self.assertEqual(self.route(link), command + [link])
        self.assertEqual([m for m in self.desktop.log_messages() if m.startswith("WARNING")], [])

    def test_unknown_profile_warns_and_still_launches(self):
        self.desktop.write_config(CONFIG)
        self.assertEqual(self.route("https://unknown.test/"),
                         ["firefox-esr", "-new-tab", "https://unknown.test/"])
        warning = ('WARNING: no profile "Nobody" of firefox-esr in '
                   f'{self.desktop.home}/.mozilla/firefox (it has "default-esr", "default", '
                   '"Work Mail"); it starts without one')
        self.assertIn(warning, self.desktop.log_messages())

        result = subprocess.run([str(CORVANE), "explain", "--no-expand", "https://unknown.test/"],
                                env=self.desktop.env(), capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("  warning   " + warning.removeprefix("WARNING: ") + "\n", result.stdout)

        result = subprocess.run([str(CORVANE), "check-config", "--strict"], env=self.desktop.env(),
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        line = CONFIG[:CONFIG.index('profile = "Nobody"')].count("\n") + 1
        self.assertEqual(result.stdout.splitlines(), [
            f'{self.desktop.config_file}:{line}:11: warning: ' + warning.removeprefix("WARNING: ")])

    def test_two_entries_of_one_browser_are_told_apart_by_rules_and_the_pin(self):
        self.desktop.write_config(CONFIG)
        personal = ["chromium", "--profile-directory=Default"]
        work = ["chromium", "--profile-directory=Profile 1", "--new-window"]
        link = "https://elsewhere.test/"
        with self.subTest("application rule"):
            self.desktop.set_focus("current-app", "org.example.Chat", "Chat")
            self.assertEqual(self.route(link), work + [link])
            with self.desktop._db() as db:
                db.execute("DELETE FROM preferences WHERE key = 'current-app'")
        for pinned, command in (("chromium/Work", work), ("chromium/Personal", personal)):
            with self.subTest(pin=pinned):
                self.desktop.set_pin(pinned, time.time() - 10)
                self.assertEqual(self.route(link), command + [link])


class ListBrowsersTest(ProfilesCase):
    def list_browsers(self, *options):
        result = subprocess.run([str(CORVANE), "list-browsers", *options], env=self.desktop.env(),
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_lists_each_browser_with_its_family_and_profiles(self):
        home = self.desktop.home
        lines = self.list_browsers().splitlines()
        chromium_profiles = [
            '  "Personal"  --profile-directory=Default',
            '  "Work"  --profile-directory=Profile 1  default',
            '  "Café \\"Bar\\""  --profile-directory=Profile 3'.replace('\\"', '"'),
            '  "Testing"  --profile-directory=Profile 10',
        ]
        expected = {
            "chromium": [f"chromium  Chromium  chromium family, profiles in {home}/.config/chromium",
                         *chromium_profiles],
            "org.chromium.Chromium": [
                "org.chromium.Chromium  Chromium (Flatpak)  chromium family, profiles in "
                f"{home}/.var/app/org.chromium.Chromium/config/chromium", *chromium_profiles],
            "firefox-esr": [
                f"firefox-esr  Firefox ESR  firefox family, profiles in {home}/.mozilla/firefox",
                '  "default-esr"  -P default-esr  default',
                '  "default"  -P default',
                '  "Work Mail"  -P Work Mail'],
            "firefox_firefox": [
                "firefox_firefox  Firefox (Snap)  firefox family, profiles in "
                f"{home}/snap/firefox/common/.mozilla/firefox",
                '  "snappy"  -P snappy  default'],
            "work-brave": [
                "work-brave  Brave for work  chromium family, profiles in "
                f"{home}/.config/BraveSoftware/Brave-Browser",
                '  "Work"  --profile-directory=Profile 7'],
        }
        # Each browser's block, in whatever order the desktop lists them.
        blocks = {}
        for line in lines:
            if not line.startswith("  "):
                blocks[line.split("  ")[0]] = [line]
            else:
                blocks[list(blocks)[-1]].append(line)
        self.assertEqual(blocks, expected)

    def test_toml_snippet_is_a_valid_configuration_with_one_entry_per_profile(self):
        text = self.list_browsers("--toml")
        entries = tomllib.loads(text)["browsers"]
        profiles = sorted((e["name"], e.get("profile")) for e in entries)
        self.assertEqual(profiles, sorted([
            ("chromium", "Personal"), ("chromium", "Work"), ("chromium", 'Café "Bar"'),
            ("chromium", "Testing"),
            ("org.chromium.Chromium", "Personal"), ("org.chromium.Chromium", "Work"),
            ("org.chromium.Chromium", 'Café "Bar"'), ("org.chromium.Chromium", "Testing"),
            ("firefox-esr", "default-esr"), ("firefox-esr", "default"),
            ("firefox-esr", "Work Mail"), ("firefox_firefox", "snappy"), ("work-brave", "Work")]))
        shortcuts = [e["shortcut"] for e in entries]
        self.assertEqual(len(set(shortcuts)), len(shortcuts), shortcuts)
        self.assertTrue(all(len(s) == 1 and s == s.lower() for s in shortcuts), shortcuts)

        # Corvane itself loads it and finds every profile it names.
        self.desktop.write_config(text)
        result = subprocess.run([str(CORVANE), "check-config", "--strict"], env=self.desktop.env(),
                                capture_output=True, text=True, timeout=20)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
