"""The history of routed links through the real binary: what each launch keeps (the link as the
browser got it, the entry, what decided, the source application), `corvane history`, `corvane
reopen`, and historyDays = 0, which keeps nothing and forgets what was kept."""

import json
import sqlite3
import stat
import subprocess
import unittest

from desktop import CORVANE, RULES, FakeDesktop

CONFIG = RULES + """
[[rules]]
domains = ["meet.test"]
browser = "home"

[[browsers]]
name = "fallback"
default = true
"""


class HistoryTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser", exec_args="--new-tab %u")
        self.desktop.add_browser("fallback", name="Fallback Browser")
        self.desktop.write_config(CONFIG)

    def corvane(self, *args):
        return subprocess.run([str(CORVANE), *args], env=self.desktop.env(),
                              capture_output=True, text=True, timeout=30)

    def history(self):
        result = self.corvane("history", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)["links"]

    def test_each_routed_link_is_kept_with_what_decided_it(self):
        self.desktop.set_focus("current-app", "org.example.Chat", "Chat")
        cases = [
            # link, the entry, what decided, the source; the link as the browser got it
            ("https://meet.test/x", "home", "rules[0]", "Chat", "https://meet.test/x"),
            ("https://elsewhere.test/?utm_source=a&b=1", "org.example.Work", "app", "Chat",
             "https://elsewhere.test/?b=1"),
        ]
        for link, *_ in cases:
            self.assertEqual(self.corvane(link).returncode, 0)
        self.desktop.stop_agent()
        self.assertEqual(self.corvane("https://nowhere.test/").returncode, 0)
        cases.append(("https://nowhere.test/", "fallback", "default", None,
                      "https://nowhere.test/"))
        self.desktop.launched(3)
        kept = self.history()
        self.assertEqual([entry["number"] for entry in kept], [3, 2, 1], "newest first")
        for entry, (_, browser, rule, source, routed) in zip(reversed(kept), cases):
            with self.subTest(routed):
                self.assertEqual((entry["link"], entry["browser"], entry["rule"], entry["source"]),
                                 (routed, browser, rule, source))
                self.assertIsNone(entry["workspace"])
        text = self.corvane("history").stdout
        self.assertIn("1  ", text)
        self.assertIn("home  (rules[0], from Chat)\n    https://meet.test/x\n", text)

    def test_reopen_sends_a_kept_link_to_another_entry(self):
        self.assertEqual(self.corvane("https://home.test/page").returncode, 0)
        self.assertEqual(self.desktop.launched(1)[0], ["home", "--new-tab",
                                                       "https://home.test/page"])
        # Made by this launch: the user's alone, since links say where the user has been.
        self.assertEqual(stat.S_IMODE(self.desktop.database.stat().st_mode), 0o600)
        result = self.corvane("reopen", "1", "--in", "org.example.Work")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(2)[1],
                         ["org.example.Work", "--profile", "Work Profile",
                          "https://home.test/page"])
        self.assertEqual([(e["number"], e["browser"], e["rule"]) for e in self.history()],
                         [(2, "org.example.Work", "reopen"), (1, "home", "domain")])
        refusals = [
            (["reopen", "7", "--in", "home"], 2, "the history has no link numbered 7"),
            (["reopen", "1", "--in", "nobody"], 2, 'no entry is named "nobody"'),
            (["reopen", "one", "--in", "home"], 2, "reopen takes the number"),
            (["reopen", "1"], 2, "reopen takes a number of corvane history and --in BROWSER"),
        ]
        for args, status, says in refusals:
            with self.subTest(args=args):
                result = self.corvane(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says, result.stderr)
        self.assertEqual(len(self.desktop.launched(2, timeout=0.5)), 2, "nothing more started")

    def test_zero_days_keeps_nothing_and_forgets_what_was_kept(self):
        self.assertEqual(self.corvane("https://home.test/1").returncode, 0)
        self.desktop.launched(1)
        self.assertEqual(len(self.history()), 1)
        self.desktop.write_config("historyDays = 0\n" + CONFIG)
        self.assertEqual(self.corvane("https://home.test/2").returncode, 0)
        self.desktop.launched(2)
        self.assertEqual(self.history(), [])
        db = sqlite3.connect(f"file:{self.desktop.database}?mode=ro", uri=True)
        try:
            self.assertEqual(db.execute("SELECT COUNT(*) FROM history").fetchone(), (0,),
                             "nothing of a link is kept")
        finally:
            db.close()
        self.assertIn("the history is off", self.corvane("history").stderr)


if __name__ == "__main__":
    unittest.main()
