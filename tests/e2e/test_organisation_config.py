"""The organisation's configuration (corvane/corvane.toml in $XDG_CONFIG_DIRS) beside the user's,
through the real binary: what each link of a joined configuration opens, locked keys, files that
are refused and the user told once, several directories, the first start's file, and
check-config and explain naming the file each value came from."""

import json
import os
import subprocess
import unittest

from desktop import CORVANE, FakeDesktop
from session import wait_for
from test_cli import NotificationService

ORGANISATION = """# Set by the IT department.
stripTrackingAttributes = true
pinningSeconds = 60
locked = {locked}

[[browsers]]
name = "work"
shortcut = "w"
domains = ["corp.test"]

[[rules]]
domains = ["intranet.test"]
browser = "work"

[[rewrites]]
match = "old.test/*"
replace = "https://new.test/"
"""

USER = """stripTrackingAttributes = false
useOnlyRunningBrowsers = false

[[browsers]]
name = "home"
shortcut = "h"
domains = ["new.test"]
default = true

[[browsers]]
name = "work"
shortcut = "x"

[[rules]]
domains = ["intranet.test", "mine.test"]
browser = "home"

[[rewrites]]
match = "new.test/*"
replace = "https://newer.test/"
"""


class OrganisationCase(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the organisation's file must belong to root")
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)
        for browser in ("home", "work", "other"):
            self.desktop.add_browser(browser)
        self.etc = self.desktop.root / "etc-xdg"

    def organisation_file(self, directory=None):
        return (directory or self.etc) / "corvane" / "corvane.toml"

    def write_organisation(self, text, mode=0o644, directory=None):
        path = self.organisation_file(directory)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(mode)
        return path

    def run_corvane(self, *args, env=None):
        return subprocess.run([str(CORVANE), *args], env=env or self.desktop.env(),
                              capture_output=True, text=True, timeout=30)

    def route(self, link, count):
        result = self.run_corvane(link)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.desktop.launched(count)[count - 1]


class JoinedConfigurationTest(OrganisationCase):
    def test_each_link_goes_where_the_joined_configuration_says(self):
        self.write_organisation(ORGANISATION.format(locked="[]"))
        self.desktop.write_config(USER)
        cases = [
            # The organisation's rule comes before the user's for the same domain.
            ("https://intranet.test/wiki", ["work", "https://intranet.test/wiki"]),
            # The user's rule decides what the organisation's do not take.
            ("https://mine.test/a", ["home", "https://mine.test/a"]),
            # The user's own "work" entry (shortcut x) stands in for the organisation's one,
            # whose domains therefore are not there: corp.test goes to the default.
            ("https://corp.test/", ["home", "https://corp.test/"]),
            # The organisation's rewrite first, then the user's on its result.
            ("https://old.test/page", ["home", "https://newer.test/"]),
            # The user's setting changes the organisation's default: nothing is stripped.
            ("https://elsewhere.test/?utm_source=mail", ["home",
                                                         "https://elsewhere.test/?utm_source=mail"]),
        ]
        for count, (link, launch) in enumerate(cases, start=1):
            with self.subTest(link=link):
                self.assertEqual(self.route(link, count), launch)

    def test_entries_of_the_organisation_join_the_users_after_them(self):
        self.write_organisation(ORGANISATION.format(locked="[]"))
        # The user has no entry named "work": the organisation's comes, with its domains.
        self.desktop.write_config(USER.replace('name = "work"', 'name = "other"'))
        self.assertEqual(self.route("https://corp.test/x", 1), ["work", "https://corp.test/x"])
        result = self.run_corvane("explain", "--json", "--no-expand", "https://nothing.test/")
        report = json.loads(result.stdout)
        self.assertEqual(report["organisation"],
                         {"file": str(self.organisation_file()), "ignoredKeys": []})

    def test_a_user_file_without_browsers_is_enough_beside_the_organisations(self):
        self.write_organisation(ORGANISATION.format(locked="[]").replace(
            'shortcut = "w"\n', 'shortcut = "w"\ndefault = true\n'))
        self.desktop.write_config("logLevel = \"info\"\n")
        self.assertEqual(self.route("https://any.test/?utm_source=x", 1),
                         ["work", "https://any.test/?"])
        # The writer edits such a file too.
        result = self.run_corvane("config", "set", "unwrapRedirects", "true")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.config_file.read_text(),
                         "logLevel = \"info\"\nunwrapRedirects = true\n")

    def test_locked_keys_ignore_the_users_values_and_say_so(self):
        self.write_organisation(ORGANISATION.format(
            locked='["stripTrackingAttributes", "rules", "rewrites"]'))
        self.desktop.write_config(USER)
        cases = [
            # Stripped whatever the user's file says.
            ("https://elsewhere.test/?utm_source=mail", ["home", "https://elsewhere.test/?"]),
            # The user's rules are ignored: the user's domain rule on "home" no longer helps
            # mine.test, which goes to the default (home) all the same; the rewrite chain stops
            # after the organisation's.
            ("https://old.test/page", ["home", "https://new.test/"]),
            ("https://intranet.test/", ["work", "https://intranet.test/"]),
        ]
        for count, (link, launch) in enumerate(cases, start=1):
            with self.subTest(link=link):
                self.assertEqual(self.route(link, count), launch)
        warnings = [line for line in self.desktop.log_messages()
                    if "the organisation's configuration" in line and "locks it" in line]
        # One warning per key, at each start.
        self.assertEqual(len(warnings), 3 * len(cases), warnings)
        self.assertIn("WARNING: Ignoring stripTrackingAttributes in "
                      f"{self.desktop.config_file}: the organisation's configuration "
                      f"{self.organisation_file()} locks it", warnings[0])

        check = self.run_corvane("check-config")
        self.assertEqual(check.returncode, 0, check.stdout)
        locked_lines = [line for line in check.stdout.splitlines() if "is locked by" in line]
        self.assertEqual(len(locked_lines), 3, check.stdout)
        self.assertTrue(all(line.startswith(f"{self.desktop.config_file}:") for line in
                            locked_lines))

        explained = self.run_corvane("explain", "--no-expand", "https://intranet.test/")
        self.assertIn(f"organisation {self.organisation_file()}", explained.stdout)
        self.assertIn("rules[0] in " + str(self.organisation_file()), explained.stdout)
        for key in ("stripTrackingAttributes", "rules", "rewrites"):
            self.assertIn(f"  ignored   {key} of your file: the organisation locks it",
                          explained.stdout)


class RememberBesideTheOrganisationTest(OrganisationCase):
    def test_remember_sees_the_organisations_rules_and_leaves_its_entries_alone(self):
        self.write_organisation(ORGANISATION.format(locked="[]"))
        user = USER.replace('name = "work"', 'name = "other"')
        self.desktop.write_config(user)
        cases = [
            # The organisation's rule takes the site first: a domain of "home" would never win.
            ("https://intranet.test/page", "home", 1,
             'rules[0] in {file} sends links to intranet.test to work'),
            # The organisation's own entry is not the user's to change.
            ("https://team.test/", "work", 1,
             "work is an entry of the organisation's configuration {file}"),
            ("https://team.test/", "home", 0, 'Added "team.test" to the domains of home'),
        ]
        for link, entry, status, says in cases:
            with self.subTest(link=link, entry=entry):
                result = self.run_corvane("remember", link, entry)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says.format(file=self.organisation_file()),
                              result.stdout + result.stderr)
        self.assertEqual(self.desktop.config_file.read_text(), user.replace(
            'domains = ["new.test"]', 'domains = ["new.test", "team.test"]'))


class RefusedOrganisationFileTest(OrganisationCase):
    def setUp(self):
        super().setUp()
        self.service = NotificationService(self.desktop.root)
        self.addCleanup(self.service.stop)

    def bus_env(self):
        return self.service.env(self.desktop.env())

    def test_a_refused_file_leaves_the_users_alone_and_is_told_once(self):
        broken = ORGANISATION.format(locked="[]").replace('browser = "work"', 'browser = ')
        cases = [
            ("does not parse", broken, 0o644, None, "corvane.toml:13:"),
            ("others may write it", ORGANISATION.format(locked="[]"), 0o666, None,
             "may be written by others than root (mode 666)"),
            ("a user owns it", ORGANISATION.format(locked="[]"), 0o644, 65534,
             "belongs to the user 65534, not to root"),
        ]
        for count, (what, text, mode, owner, says) in enumerate(cases, start=1):
            with self.subTest(what):
                path = self.write_organisation(text, mode)
                if owner is not None:
                    os.chown(path, owner, owner)
                self.desktop.write_config(USER)
                for start in range(2):
                    result = self.run_corvane("https://intranet.test/", env=self.bus_env())
                    self.assertEqual(result.returncode, 0, result.stderr)
                # By the user's rule alone, both times.
                launches = self.desktop.launched(2 * count)
                self.assertEqual(launches[-2:], [["home", "https://intranet.test/"]] * 2)
                refusals = [line for line in self.desktop.log_messages()
                            if "The organisation's configuration was refused" in line]
                self.assertEqual(len(refusals), 2 * count, "logged at each start")
                self.assertIn(str(path), refusals[-1])
                self.assertIn(says, refusals[-1])
                # Told on the screen once for this version of the file.
                notices = wait_for(lambda: self.service.received()[count - 1:] or None,
                                   what="the notification")
                self.assertEqual(len(self.service.received()), count, self.service.received())
                self.assertEqual(notices[0]["summary"],
                                 "Corvane refused your organisation's configuration")
                self.assertIn(says, notices[0]["body"])

                check = self.run_corvane("check-config")
                self.assertEqual(check.returncode, 1, check.stdout)
                self.assertIn(f"{path}", check.stdout)
                self.assertIn("error", check.stdout)
                # The next case's file is a new version, which is told again.
                path.unlink()


class SeveralDirectoriesTest(OrganisationCase):
    def test_the_first_directory_with_the_file_wins(self):
        first = self.desktop.root / "first"
        second = self.desktop.root / "second"
        self.desktop.write_config(USER.replace('name = "work"', 'name = "other"'))
        env = self.desktop.env()
        env["XDG_CONFIG_DIRS"] = f"{first}:relative/dir:{second}"
        self.write_organisation(ORGANISATION.format(locked="[]"), directory=second)
        # Only the second has one: it is read.
        result = self.run_corvane("https://corp.test/", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(1)[0], ["work", "https://corp.test/"])
        # A refused file in the first is not passed over for the second.
        self.write_organisation(ORGANISATION.format(locked="[]"), mode=0o666, directory=first)
        result = self.run_corvane("https://corp.test/", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(2)[1], ["home", "https://corp.test/"])
        check = self.run_corvane("check-config", "--system", env=env)
        self.assertEqual(check.returncode, 1)
        self.assertIn(f"{first}/corvane/corvane.toml: error: refused", check.stdout)


class FirstStartTest(OrganisationCase):
    def test_the_first_file_says_only_what_the_organisations_does_not(self):
        self.write_organisation(ORGANISATION.format(locked='["logLevel"]'))
        result = self.run_corvane("https://intranet.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(1)[0], ["work", "https://intranet.test/"])
        text = self.desktop.config_file.read_text()
        self.assertIn(f"# Your organisation's configuration, {self.organisation_file()},", text)
        self.assertIn("# It sets stripTrackingAttributes and pinningSeconds.", text)
        self.assertIn("# It locks logLevel: this file cannot change them.", text)
        for key in ("stripTrackingAttributes =", "pinningSeconds =", "logLevel ="):
            self.assertNotIn("\n" + key, text)
        self.assertIn("\nunwrapRedirects = true\n", text)
        # The browsers the organisation has no entry for, with shortcuts its entries leave free.
        self.assertIn('name = "home"', text)
        self.assertIn('name = "other"', text)
        self.assertNotIn('name = "work"', text)
        self.assertNotIn('shortcut = "w"', text)
        check = self.run_corvane("check-config", "--strict")
        self.assertEqual(check.returncode, 0, check.stdout)


class CheckSystemTest(OrganisationCase):
    def test_check_config_system_checks_the_organisations_file_alone(self):
        self.write_organisation(ORGANISATION.format(locked='["stripTrackingAttributes", "rule"]')
                                + '\n[[rules]]\ndomains = ["x.test"]\nbrowser = "nobody"\n')
        check = self.run_corvane("check-config", "--system")
        path = self.organisation_file()
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertEqual(check.stdout.splitlines(), [
            f"{path}:4:38: warning: `locked` names `rule`, which is no key it locks; did you mean "
            "`rules`?",
            f"{path}:21:11: warning: the rule's browser `nobody` is no entry's `name` in this "
            "file's `browsers`: the rule decides only for users whose own file has such an entry",
        ])
        self.assertEqual(self.run_corvane("check-config", "--system", "--strict").returncode, 2)
        path.unlink()
        missing = self.run_corvane("check-config", "--system")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no organisation's configuration", missing.stderr)


if __name__ == "__main__":
    unittest.main()
