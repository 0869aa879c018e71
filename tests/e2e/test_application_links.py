"""Links that belong in a desktop application, end to end: the real binary, configured entries for
a Zoom, Spotify and Slack client installed natively, as a Flatpak and as a Snap (fake programs
that record how they were started), and `corvane explain` against what the launch then does."""

import json
import unittest
from pathlib import Path

from desktop import FakeDesktop, install_recording_application, launch_records

ZOOM_LINK = "https://us02web.zoom.us/j/123456789?pwd=abc"
ZOOM_FORM = "zoommtg://zoom.us/join?action=join&confno=123456789&pwd=abc"
SPOTIFY_LINK = "https://open.spotify.com/intl-de/track/6rqhFgbbKwnb9MLmUQDhG6?si=0123abcd"
SPOTIFY_FORM = "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"
FLATPAK_WORDS = ["run", "--branch=stable", "--arch=x86_64", "--command=zoom",
                 "--file-forwarding", "us.zoom.Zoom"]

# A browser takes what no application claims.
BROWSER = """
[[browsers]]
name = "firefox-esr"
default = true
"""


class ApplicationLinksTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.desktop.add_browser("firefox-esr", name="Firefox ESR")

    def tearDown(self):
        self.desktop.close()

    # Installing --------------------------------------------------------------------------
    def add_native_zoom(self, mime_types=("x-scheme-handler/zoommtg", "x-scheme-handler/zoomus")):
        return install_recording_application(
            self.desktop.data_dir / "applications", self.desktop.bin / "fake-zoom", "Zoom",
            "{program} %U", list(mime_types), name="Zoom Workplace")

    def add_flatpak_zoom(self):
        """The Zoom Flatpak's entry, as flatpak exports it, its program a fake `flatpak`."""
        exports = self.desktop.root / "flatpak" / "exports" / "share"
        self.desktop.data_dirs.append(exports)
        return install_recording_application(
            exports / "applications", self.desktop.root / "flatpak-bin" / "flatpak",
            "us.zoom.Zoom",
            "{program} run --branch=stable --arch=x86_64 --command=zoom --file-forwarding "
            "us.zoom.Zoom @@u %U @@",
            ["x-scheme-handler/zoommtg", "x-scheme-handler/zoomus"], name="Zoom")

    def add_snap_spotify(self):
        """The Spotify Snap's entry, as snapd writes it: `env` sets the launcher's hint and
        starts the snap's program, here a fake in snap/bin."""
        snapd = self.desktop.root / "snapd" / "desktop"
        self.desktop.data_dirs.append(snapd)
        return install_recording_application(
            snapd / "applications", self.desktop.root / "snap" / "bin" / "spotify",
            "spotify_spotify", "env BAMF_DESKTOP_FILE_HINT={entry} {program} %U",
            ["x-scheme-handler/spotify"], name="Spotify")

    # Running ------------------------------------------------------------------------------
    def explain(self, link):
        result = self.desktop.run("explain", "--json", link)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def launch(self, link):
        """Opens `link` as the desktop would; the one recorded launch: [program, arg...]."""
        before = len(launch_records(self.desktop.launches))
        result = self.desktop.run(link)
        self.assertEqual(result.returncode, 0, result.stderr)
        launched = self.desktop.launched(count=before + 1)
        self.assertEqual(len(launched), before + 1, launched)
        return launched[-1]

    def last_environment(self):
        record = launch_records(self.desktop.launches)[-1]
        return record.with_name(record.name + ".env").read_text()

    def check_agreement(self, link, entry):
        """`explain` shows the launch that follows: the same entry, the same command."""
        before = self.desktop.launched(count=0)
        report = self.explain(link)
        self.assertEqual(self.desktop.launched(count=len(before) + 1, timeout=0.3), before,
                         "explain opens nothing")
        self.assertEqual(report["result"]["kind"], "browser")
        self.assertEqual(report["result"]["browser"], entry)
        [command] = report["result"]["commands"]
        launched = self.launch(link)
        # `env VAR=VALUE PROGRAM ...` records as PROGRAM ...
        words = command
        if words[0] == "env":
            words = words[1:]
            while "=" in words[0]:
                words = words[1:]
        self.assertEqual(launched, [Path(words[0]).name.removeprefix("fake-")] + words[1:])
        return report, launched

    # Tests --------------------------------------------------------------------------------
    def test_zoom_gets_its_own_form_and_a_browser_the_link_as_it_is(self):
        self.add_native_zoom()
        self.desktop.write_config('[[browsers]]\nname = "Zoom"\ndomains = ["zoom.us"]\n' +
                                  BROWSER)
        self.assertEqual(self.launch(ZOOM_LINK), ["zoom", ZOOM_FORM])
        self.assertIn(f"INFO: application link for Zoom (x-scheme-handler/zoommtg): {ZOOM_LINK}"
                      f" -> {ZOOM_FORM}", self.desktop.log_messages())
        # Any other link goes to the browser, unchanged; so does a Zoom link the browser gets.
        self.assertEqual(self.launch("https://example.org/page?q=1#top"),
                         ["firefox-esr", "https://example.org/page?q=1#top"])
        self.desktop.write_config(BROWSER)
        self.assertEqual(self.launch(ZOOM_LINK), ["firefox-esr", ZOOM_LINK])

    def test_explain_agrees_with_the_launch(self):
        self.add_native_zoom()
        self.desktop.write_config('[[browsers]]\nname = "Zoom"\ndomains = ["zoom.us"]\n' +
                                  BROWSER)
        report, launched = self.check_agreement(ZOOM_LINK, "Zoom")
        self.assertEqual(launched, ["zoom", ZOOM_FORM])
        self.assertEqual(report["routed"], ZOOM_LINK)
        link = report["applicationLink"]
        self.assertEqual(link["scheme"], "zoommtg")
        self.assertEqual(link["handler"], "x-scheme-handler/zoommtg")
        self.assertTrue(link["given"])
        self.assertEqual((link["before"], link["after"], link["applicationForm"]),
                         (ZOOM_LINK, ZOOM_FORM, ZOOM_FORM))
        self.assertEqual(link["documented"], "application")
        self.assertIn("URL schemes", link["documentation"])

        text = self.desktop.run("explain", ZOOM_LINK).stdout
        labels = [line.split()[0] for line in text.splitlines() if line and line[0] != " "]
        self.assertEqual(labels[labels.index("rules"):],
                         ["rules", "application", "result", "times"], text)
        self.assertIn("application Zoom declares x-scheme-handler/zoommtg", text)
        self.assertIn(f"  before    {ZOOM_LINK}\n", text)
        self.assertIn(f"  after     {ZOOM_FORM}\n", text)
        self.assertRegex(text, r"command +\S+/fake-zoom "
                         r"'zoommtg://zoom\.us/join\?action=join&confno=123456789&pwd=abc'")

        # A link the browser gets shows no application step.
        report, launched = self.check_agreement("https://example.org/", "firefox-esr")
        self.assertIsNone(report["applicationLink"])
        self.assertEqual(launched, ["firefox-esr", "https://example.org/"])

    def test_an_entry_that_does_not_declare_the_scheme_gets_the_link(self):
        # The same client with no x-scheme-handler/zoommtg: it is opened, with the https link.
        self.add_native_zoom(mime_types=["x-scheme-handler/zoomus"])
        self.desktop.write_config('[[browsers]]\nname = "Zoom"\ndomains = ["zoom.us"]\n' +
                                  BROWSER)
        report, launched = self.check_agreement(ZOOM_LINK, "Zoom")
        self.assertEqual(launched, ["zoom", ZOOM_LINK])
        self.assertFalse(report["applicationLink"]["given"])
        self.assertEqual(report["applicationLink"]["after"], ZOOM_LINK)
        self.assertEqual(report["applicationLink"]["applicationForm"], ZOOM_FORM)
        self.assertFalse(any("application link" in line for line in self.desktop.log_messages()))
        text = self.desktop.run("explain", ZOOM_LINK).stdout
        self.assertIn("Zoom does not declare x-scheme-handler/zoommtg: it gets the link as it is",
                      text)

    def test_a_link_that_does_not_fit_stays_as_it_is(self):
        self.add_native_zoom()
        self.desktop.write_config('[[browsers]]\nname = "Zoom"\ndomains = ["zoom.us"]\n' +
                                  BROWSER)
        for link in ("https://us02web.zoom.us/j/?pwd=abc",
                     "https://us02web.zoom.us/j/123%26pwd%3Dx",
                     "https://us02web.zoom.us/j/123456789?pwd=a%22b"):
            with self.subTest(link):
                self.assertEqual(self.launch(link), ["zoom", link])

    def test_flatpak_entry_gets_the_form_between_its_markers(self):
        self.add_flatpak_zoom()
        self.desktop.write_config('[[browsers]]\nname = "us.zoom.Zoom"\ndomains = ["zoom.us"]\n'
                                  'arguments = ["--fresh"]\n' + BROWSER)
        report, launched = self.check_agreement(ZOOM_LINK, "us.zoom.Zoom")
        # The markers as written, the link between them; the arguments before them, for Zoom.
        self.assertEqual(launched, ["flatpak"] + FLATPAK_WORDS + ["--fresh", "@@u", ZOOM_FORM,
                                                                  "@@"])
        self.assertEqual(report["result"]["entry"],
                         str(self.desktop.root / "flatpak" / "exports" / "share" /
                             "applications" / "us.zoom.Zoom.desktop"))
        self.assertTrue(report["applicationLink"]["given"])
        # A browser's link is not the Flatpak's.
        self.assertEqual(self.launch("https://example.org/"), ["firefox-esr", "https://example.org/"])

    def test_snap_entry_is_started_through_env_with_its_hint(self):
        entry = self.add_snap_spotify()
        self.desktop.write_config('[[browsers]]\nname = "spotify_spotify"\n'
                                  'domains = ["open.spotify.com"]\n' + BROWSER)
        report, launched = self.check_agreement(SPOTIFY_LINK, "spotify_spotify")
        self.assertEqual(report["result"]["commands"][0][:2],
                         ["env", f"BAMF_DESKTOP_FILE_HINT={entry}"])
        self.assertEqual(launched[-1], SPOTIFY_FORM)
        self.assertEqual(self.last_environment(), str(entry))
        self.assertEqual(report["applicationLink"]["after"], SPOTIFY_FORM)
        # A link of Spotify's host that fits no form reaches the application as it is.
        other = "https://open.spotify.com/user/spotify"
        self.assertEqual(self.launch(other)[-1], other)


if __name__ == "__main__":
    unittest.main()
