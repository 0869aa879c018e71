"""`corvane remember` and `corvane config set` end to end: the configuration edited through the
writer in a throw-away home, what a launch then does with it, and files that are left as they
were, byte for byte, when the command refuses."""

import json
import subprocess
import tomllib
import unittest

from desktop import CORVANE, FakeDesktop

CONFIG = """# Where my links go
stripTrackingAttributes = true  # no utm_ in my links

# Work things
[[browsers]]
name = "org.example.Work"
shortcut = "w"
domains = ["work.test"]

# Everything else
[[browsers]]
name = "home"
shortcut = "h"
"""

# A file that is mostly comments, as a user keeps one: the settings among them.
COMMENTED = """# Corvane's configuration
#
# logLevel: how much goes to ~/.corvane.log
logLevel = "debug"   # while I look into something

# pinningSeconds = 60   (off for now)

[[browsers]]   # the only one
name = "home"
# shortcut = "h"
"""


class ConfigCommandCase(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser")

    def tearDown(self):
        self.desktop.close()

    def config_bytes(self):
        return self.desktop.config_file.read_bytes()

    def config_folder(self):
        """The names beside the configuration, but for the writers' lock file."""
        return sorted(p.name for p in self.desktop.config_file.parent.iterdir()
                      if p.name != ".corvane.toml.lock")

    def assert_refused(self, result, status, says):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(says, result.stderr)


class RememberTest(ConfigCommandCase):
    def test_a_remembered_host_is_decided_by_the_entry_at_the_next_launch(self):
        self.desktop.write_config(CONFIG)
        before = self.desktop.run("explain", "--json", "--no-expand", "https://news.test/b")
        self.assertEqual(before.returncode, 3, "the picker, before")

        result = self.desktop.run("remember", "https://news.test/a?utm_source=mail", "home")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, 'Added "news.test" to the domains of home (browsers[1]): '
                                        "links to it open there from now on.\n")
        self.assertEqual(result.stderr, "")
        # In the file as a person would have written it, after the entry's last key.
        self.assertEqual(self.desktop.config_file.read_text(),
                         CONFIG + 'domains = ["news.test"]\n')
        self.assertEqual(self.config_folder(), [".corvane.toml", ".corvane.toml.bak"])
        self.assertEqual((self.desktop.config_file.parent / ".corvane.toml.bak").read_text(),
                         CONFIG)
        self.assertIn('NOTICE: remember: Added "news.test" to the domains of home (browsers[1]): '
                      "links to it open there from now on.", self.desktop.log_messages())

        explained = self.desktop.run("explain", "--json", "--no-expand", "https://news.test/b")
        self.assertEqual(explained.returncode, 0, explained.stderr)
        report = json.loads(explained.stdout)
        self.assertEqual(report["result"]["browser"], "home")
        self.assertEqual(report["rules"][-1], {"rule": "domain", "browser": "home",
                                               "matched": True,
                                               "reason": '"news.test" matches the link\'s host'})

        launch = self.desktop.run("https://news.test/b")
        self.assertEqual(launch.returncode, 0, launch.stderr)
        self.assertEqual(self.desktop.launched(), [["home", "https://news.test/b"]])

        # Once is enough: the second time says so and writes nothing.
        written = self.config_bytes()
        again = self.desktop.run("remember", "https://news.test/c", "home")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout,
                         'home already takes links to news.test, by its domain "news.test".\n')
        self.assertEqual(self.config_bytes(), written)

    def test_a_host_typed_alone_is_a_link_to_it(self):
        self.desktop.write_config(CONFIG)
        result = self.desktop.run("remember", "docs.test/guide", "org.example.Work")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('domains = ["work.test", "docs.test"]',
                      self.desktop.config_file.read_text())

    def test_what_it_refuses_leaves_the_file_byte_for_byte(self):
        cases = [
            # name, configuration, arguments, exit status, a part of the one line it says
            ("a broken file", CONFIG.replace('shortcut = "w"', 'shortcut = "w'),
             ["https://news.test/", "home"], 1, f"{self.desktop.config_file}:7:"),
            ("a key of the wrong type", CONFIG.replace("true  #", '"yes"  #'),
             ["https://news.test/", "home"], 1, f"{self.desktop.config_file}:2:"),
            ("claimed by an earlier entry", CONFIG, ["https://www.work.test/x", "home"], 1,
             'corvane: Links to www.work.test go to org.example.Work by its domain "work.test" '
             "(browsers[0]), which is tried before home: nothing was changed."),
            ("claimed by a rule",
             CONFIG + '\n[[rules]]\ndomains = ["news.test"]\nask = true\n',
             ["https://news.test/", "home"], 1,
             "corvane: rules[0] sends links to news.test to the picker before any domain is "
             "tried: nothing was changed."),
            ("a public suffix", CONFIG, ["https://co.uk/", "home"], 1,
             'corvane: "co.uk" is not remembered: it is a public suffix'),
            ("an IP address", CONFIG, ["http://127.0.0.1:8080/", "home"], 1, "an IP address"),
            ("localhost", CONFIG, ["http://localhost:3000/app", "home"], 1, "names this computer"),
            ("no host", CONFIG, ["mailto:someone@news.test", "home"], 1, "has no host"),
            ("no such entry", CONFIG, ["https://news.test/", "firefox"], 2,
             'corvane: No entry is named "firefox"; the entries are org.example.Work, home.'),
        ]
        for name, config, arguments, status, says in cases:
            with self.subTest(name):
                self.desktop.write_config(config)
                before = self.config_bytes()
                result = self.desktop.run("remember", *arguments)
                self.assert_refused(result, status, says)
                self.assertEqual(self.config_bytes(), before)
                self.assertEqual(self.config_folder(), [".corvane.toml"])
        self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_remembering_at_once_loses_no_host(self):
        # As several pickers or terminals would: each a process of its own, all at the same
        # moment, each writing through the lock.
        self.desktop.write_config(CONFIG)
        hosts = [f"site{i}.test" for i in range(8)]
        processes = [subprocess.Popen([str(CORVANE), "remember", f"https://{host}/", "home"],
                                      env=self.desktop.env(), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True) for host in hosts]
        for process in processes:
            out, err = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 0, err)
        config = tomllib.loads(self.desktop.config_file.read_text())
        self.assertEqual(sorted(config["browsers"][1]["domains"]), sorted(hosts))
        self.assertTrue(self.desktop.config_file.read_text().startswith(CONFIG))


class ConfigSetTest(ConfigCommandCase):
    def test_each_setting_changes_its_value_and_nothing_else(self):
        self.desktop.write_config(COMMENTED)
        file = self.desktop.config_file
        steps = [
            (["logLevel", "info"], 'Set logLevel = "info"',
             COMMENTED.replace('"debug"', '"info"')),
            (["pinningSeconds", "300"], "Set pinningSeconds = 300",
             COMMENTED.replace('"debug"   # while I look into something\n',
                               '"info"   # while I look into something\npinningSeconds = 300\n')),
            (["unwrapRedirects", "true"], "Set unwrapRedirects = true",
             COMMENTED.replace('"debug"   # while I look into something\n',
                               '"info"   # while I look into something\npinningSeconds = 300\n'
                               "unwrapRedirects = true\n")),
            (["logLevel", "warning"], 'Set logLevel = "warning"',
             COMMENTED.replace('"debug"   # while I look into something\n',
                               '"warning"   # while I look into something\npinningSeconds = 300\n'
                               "unwrapRedirects = true\n")),
        ]
        for arguments, says, expected in steps:
            with self.subTest(arguments=arguments):
                result = self.desktop.run("config", "set", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, f"{says} in {file}.\n")
                self.assertEqual(file.read_text(), expected)
        self.assertEqual(self.desktop.run("check-config").returncode, 0)

        written = self.config_bytes()
        same = self.desktop.run("config", "set", "pinningSeconds", "300")
        self.assertEqual(same.returncode, 0, same.stderr)
        self.assertEqual(same.stdout, "pinningSeconds = 300 already: nothing was changed.\n")
        self.assertEqual(self.config_bytes(), written)

    def test_an_unknown_key_or_a_bad_value_is_a_usage_error_with_what_it_takes(self):
        self.desktop.write_config(COMMENTED)
        before = self.config_bytes()
        cases = [
            (["theme", "dark"], "`theme` is not a setting; the settings are "
                                "useOnlyRunningBrowsers, useLastBrowser, stripTrackingAttributes, "
                                "stripListedTrackingParameters, unwrapRedirects, "
                                "expandShortenURLs, pinningSeconds, logLevel, historyDays"),
            (["unwrapRedirects", "yes"], '`unwrapRedirects` takes true or false, not "yes"'),
            (["pinningSeconds", "-1"], "takes a whole number of seconds, 0 or more, not \"-1\""),
            (["pinningSeconds", "5m"], "whole number of seconds"),
            (["logLevel", "verbose"], "`logLevel` takes one of trace, debug, info, notice, "
                                      'warning, error, critical, not "verbose"'),
        ]
        for arguments, says in cases:
            with self.subTest(arguments=arguments):
                result = self.desktop.run("config", "set", *arguments)
                self.assert_refused(result, 2, says)
                self.assertIn("(see corvane --help)", result.stderr)
                self.assertEqual(self.config_bytes(), before)

    def test_a_broken_file_is_refused_where_it_breaks_and_left_as_it_is(self):
        broken = COMMENTED.replace('name = "home"', 'name = "home')
        self.desktop.write_config(broken)
        result = self.desktop.run("config", "set", "logLevel", "info")
        self.assert_refused(result, 1, f"{self.desktop.config_file}:9:")
        self.assertRegex(result.stderr, r"^\S+:9:\d+: error: ")
        self.assertEqual(self.desktop.config_file.read_text(), broken)
        self.assertEqual(self.config_folder(), [".corvane.toml"])

    def test_no_file_is_made(self):
        result = self.desktop.run("config", "set", "logLevel", "info")
        self.assert_refused(result, 1, f"{self.desktop.config_file}: error: Could not read")
        self.assertFalse(self.desktop.config_file.exists())


if __name__ == "__main__":
    unittest.main()
