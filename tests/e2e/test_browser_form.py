"""Links pasted raw (spaces, non-ASCII characters, an international host) take the road of their
percent-encoded form: the real binary in a throw-away desktop."""

import json
import unittest

from desktop import FakeDesktop

# A raw link as applications hand it on, and the same link as a browser's URL parser gives it:
# the host in its ASCII form, the rest percent-encoded as UTF-8; the tracking item then goes.
RAW = "https://www.bücher.example/Über uns/?q=grüne äpfel&utm_source=newsletter&seite=2#Kapitel 3"
READ = ("https://www.xn--bcher-kva.example/%C3%9Cber%20uns/"
        "?q=gr%C3%BCne%20%C3%A4pfel&utm_source=newsletter&seite=2#Kapitel%203")
OPENED = ("https://www.xn--bcher-kva.example/%C3%9Cber%20uns/"
          "?q=gr%C3%BCne%20%C3%A4pfel&seite=2#Kapitel%203")


def configuration(rule):
    """Two browsers: "books" claims the international host by `rule`, "home" takes the rest."""
    return f"""
stripTrackingAttributes = true

[[browsers]]
name = "books"
shortcut = "b"
domains = ["{rule}"]

[[browsers]]
name = "home"
shortcut = "h"
default = true
"""


class BrowserFormTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.desktop.add_browser("books", name="Books Browser")
        self.desktop.add_browser("home", name="Home Browser")

    def tearDown(self):
        self.desktop.close()

    def test_raw_link_reaches_the_browser_as_a_browser_reads_it(self):
        # The rule written with the host in either form claims it.
        for rule in ("bücher.example", "xn--bcher-kva.example"):
            with self.subTest(rule=rule):
                self.desktop.write_config(configuration(rule))
                self.desktop.log_file.unlink(missing_ok=True)
                for record in self.desktop.launches.iterdir():
                    record.unlink()

                result = self.desktop.run(RAW)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.desktop.launched(), [["books", OPENED]])
                messages = self.desktop.log_messages()
                self.assertIn(f"DEBUG: open urls: [{RAW}]", messages)
                self.assertIn(f"DEBUG: normalizeURL from {RAW}", messages)
                self.assertIn(f"DEBUG: normalizeURL - result {READ}", messages)
                self.assertIn(f"DEBUG: force-opening {OPENED} with books", messages)

    def test_explain_shows_the_form_the_road_starts_from(self):
        self.desktop.write_config(configuration("bücher.example"))
        result = self.desktop.run("explain", RAW)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], f"link        {RAW}")
        self.assertEqual(lines[1], f"normalized  {READ}  (as a browser reads it)")
        self.assertEqual(lines[2], f"cleaned     {OPENED}  (removed utm_source=newsletter)")
        self.assertIn('match     books: "bücher.example" matches the link\'s host', result.stdout)

        result = self.desktop.run("explain", "--json", RAW)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual((report["link"], report["normalized"], report["routed"]),
                         (RAW, READ, OPENED))
        self.assertEqual(report["result"]["browser"], "books")

        # A link that needs nothing shows no such step.
        plain = "https://www.xn--bcher-kva.example/?id=1"
        result = self.desktop.run("explain", plain)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("normalized", result.stdout)
        self.assertEqual(result.stdout.splitlines()[0], f"link        {plain}")
        self.assertEqual(self.desktop.launched(timeout=0.3), [], "explain opens nothing")


if __name__ == "__main__":
    unittest.main()
