"""Corvane's command line end to end: options that change nothing, `explain` against what a
launch then does, `check-config`, and links that cannot be delivered reaching the user through a
stand-in notification service on a private session bus."""

import http.server
import json
import os
import pty
import re
import shutil
import subprocess
import threading
import time
import unittest
from pathlib import Path

from desktop import (RULES, CORVANE, FakeDesktop, install_recording_application,
                     install_recording_browser, recorded_launches)
from session import SESSION_BUS_CONFIG, stop_process, wait_for
from xsession import binary, start_x_session

NOTIFICATION_SERVICE = Path(__file__).with_name("notification_service.js")


class NotificationService:
    """A private session bus under `root` with the stand-in notification service on it; the
    calls it received come back from `received`. Call stop()."""

    def __init__(self, root):
        missing = [name for name in ("dbus-daemon", "gjs") if shutil.which(name) is None]
        if missing:
            raise AssertionError("missing test dependencies: " + ", ".join(missing))
        socket = Path(root) / "session-bus"
        config = Path(root) / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(socket=socket))
        self.address = f"unix:path={socket}"
        self.record = Path(root) / "notifications"
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root),
               "LANG": "C.UTF-8", "DBUS_SESSION_BUS_ADDRESS": self.address}
        self.processes = []
        try:
            self._start(["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                         f"--config-file={config}"], env)
            wait_for(socket.exists, what="the private session bus")
            self._start(["gjs", str(NOTIFICATION_SERVICE), str(self.record)], env)
            wait_for(self.record.exists, what="the stand-in notification service")
        except BaseException:
            self.stop()
            raise

    def _start(self, argv, env):
        self.processes.append(subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL,
                                               start_new_session=True))

    def env(self, base):
        """`base`, an environment, with this bus as the session's."""
        return {**base, "DBUS_SESSION_BUS_ADDRESS": self.address}

    def received(self):
        """Every Notify call so far, {"app", "icon", "summary", "body"} each, in order."""
        text = self.record.read_text() if self.record.exists() else ""
        return [json.loads(line) for line in text.splitlines()]

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []


def tree(path):
    """Every path under `path`, relative, sorted: what a command left behind."""
    return sorted(str(p.relative_to(path)) for p in Path(path).rglob("*"))


class CliCase(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser", exec_args="--new-tab %u")

    def tearDown(self):
        self.desktop.close()

    def add_application(self, desktop_id, name):
        """A desktop entry for an application that is no browser (a link's source)."""
        (self.desktop.data_dir / "applications" / f"{desktop_id}.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName={name}\nExec=true\n")


class OptionsTest(CliCase):
    def test_help_and_version_print_and_change_nothing(self):
        cases = [
            (["--help"], "Usage: corvane"),
            (["-h"], "Usage: corvane"),
            (["https://home.test/", "--help"], "Usage: corvane"),
            (["explain", "--help"], "corvane explain"),
            (["remember", "--help"], "corvane remember LINK BROWSER"),
            (["config", "set", "--help"], "corvane config set KEY VALUE"),
            (["settings", "--help"], "corvane settings"),
            (["--version"], None),
        ]
        before = tree(self.desktop.root)
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                result = self.desktop.run(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                if expected:
                    self.assertIn(expected, result.stdout)
                else:
                    # The short version and the build version, as the main window shows them.
                    self.assertRegex(result.stdout, r"^corvane \d+\.\d+\.\d+ - \S+\n$")
                self.assertEqual(tree(self.desktop.root), before)

    def test_usage_errors_exit_2_with_one_line(self):
        self.desktop.write_config(RULES)
        cases = [
            ["--bogus"],
            ["--renderer-cmd-prefix=touch /tmp/x", "https://home.test/"],
            ["explain"],
            ["explain", "--from"],
            ["explain", "https://home.test/", "https://work.test/"],
            ["explain", "--frobnicate", "https://home.test/"],
            ["check-config", "--nope"],
            ["remember"],
            ["remember", "https://home.test/"],
            ["remember", "https://home.test/", "home", "work"],
            ["remember", "--force", "https://home.test/", "home"],
            ["config"],
            ["config", "get", "logLevel"],
            ["config", "set", "logLevel"],
            ["config", "set", "theme", "dark"],
            ["config", "set", "pinningSeconds", "soon"],
            ["settings", "general"],
            ["settings", "--window"],
        ]
        before = tree(self.desktop.root)
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = self.desktop.run(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("corvane --help", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(tree(self.desktop.root), before)
        self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_a_bare_word_is_not_a_link_and_the_usage_follows(self):
        self.desktop.write_config(RULES)
        before = tree(self.desktop.root)
        for arguments in (["help"], ["firefox"], ["https://home.test/", "home"],
                          ["--", "help"]):
            with self.subTest(arguments=arguments):
                result = self.desktop.run(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                first = result.stderr.splitlines()[0]
                self.assertEqual(first, f'corvane: "{arguments[-1]}" is not a link: a link has a'
                                        " scheme (https://...) or a dot in its host name")
                self.assertIn("Usage: corvane [LINK...]", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(tree(self.desktop.root), before)
        self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_options_end_at_a_double_dash(self):
        self.desktop.write_config(RULES)
        cases = [
            (["--", "https://home.test/a"], 0, ["home", "--new-tab", "https://home.test/a"]),
            (["--", "--help"], 2, None),
            (["--", "-x"], 2, None),
        ]
        for number, (arguments, status, launch) in enumerate(cases):
            with self.subTest(arguments=arguments):
                result = self.desktop.run(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                if launch:
                    self.assertEqual(self.desktop.launched()[-1], launch)
                else:
                    self.assertEqual(result.stdout, "")
                    self.assertIn("a link never starts with -", result.stderr)
        self.assertEqual(len(self.desktop.launched(timeout=0.3)), 1)
        status, report = self.explain_json("--", "https://home.test/b")
        self.assertEqual(status, 0)
        self.assertEqual(report["result"]["browser"], "home")

    def explain_json(self, *arguments):
        result = self.desktop.run("explain", "--json", *arguments)
        return result.returncode, json.loads(result.stdout)

    def test_list_browsers_says_when_it_finds_none_and_where_it_looked(self):
        for entry in (self.desktop.data_dir / "applications").iterdir():
            entry.unlink()
        for options in ([], ["--toml"]):
            with self.subTest(options=options):
                result = self.desktop.run("list-browsers", *options)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("No web browser found", result.stderr)
                self.assertIn("x-scheme-handler/https", result.stderr)
                for folder in (self.desktop.data_home, self.desktop.data_dir):
                    self.assertIn(f"  {folder / 'applications'}\n", result.stderr)

    def test_empty_argument_is_not_a_link(self):
        self.desktop.write_config(RULES)
        result = self.desktop.run("", "https://home.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(), [["home", "--new-tab", "https://home.test/"]])


class LinkedLibrariesTest(unittest.TestCase):
    def test_corvane_loads_only_the_c_library_at_start(self):
        # The command line's code sits in the same executable as the decided-link path; a
        # library it pulled in (libm for one std::floor) would cost every link its loading.
        dynamic = subprocess.run(["readelf", "-d", str(CORVANE)], capture_output=True,
                                 text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertTrue(needed)
        # (A sanitizer build adds its runtimes.)
        allowed = ("libc.so", "ld-linux", "libasan.so", "libubsan.so")
        self.assertEqual([n for n in needed if not n.startswith(allowed)], [])


class ExplainTest(CliCase):
    def explain(self, *arguments):
        result = self.desktop.run("explain", "--json", *arguments)
        self.assertIn(result.returncode, (0, 1, 3), result.stderr)
        return result.returncode, json.loads(result.stdout)

    def routing_log(self):
        """The log's lines from the link's arrival on, as a launch writes them."""
        messages = self.desktop.log_messages()
        starts = [i for i, m in enumerate(messages) if m.startswith("DEBUG: open urls: ")]
        return messages[starts[-1]:] if starts else []

    def test_explain_agrees_with_the_launch_that_follows(self):
        cases = [
            # name, configuration, setup, link, expected browser (None: the picker)
            ("domain", RULES, None, "https://www.work.test/p?utm_source=mail&id=4",
             "org.example.Work"),
            ("application", RULES, "focus", "https://home.test/", "org.example.Work"),
            ("default", RULES.replace('domains = ["home.test"]', "default = true"), None,
             "https://elsewhere.test/", "home"),
            ("pin", RULES, "pin", "https://elsewhere.test/", "home"),
            # Link patterns, a glob and a regular expression, in the domain step.
            ("glob pattern",
             RULES.replace('domains = ["home.test"]',
                           'domains = ["home.test"]\nurls = ["elsewhere.test/docs/*"]'), None,
             "https://elsewhere.test/docs/a?b=1", "home"),
            ("regular expression",
             RULES.replace('domains = ["home.test"]',
                           'urls = ["re:^https://elsewhere\\\\.test/[0-9]+$"]'), None,
             "https://elsewhere.test/42", "home"),
            ("picker", RULES, None, "https://elsewhere.test/", None),
            # A [[rules]] table first: the link's host and a pattern joined, a private window
            # (Chromium's option) and arguments added to the entry's.
            ("configured rule",
             RULES + '\n[[browsers]]\nname = "chromium"\n\n[[rules]]\n'
             'domains = ["work.test"]\nurls = ["*.work.test/private/*"]\nbrowser = "chromium"\n'
             'private = true\narguments = ["--new-window"]\n', "chromium",
             "https://www.work.test/private/a", "chromium"),
            # A rule that asks sends the link to the picker although a domain would decide.
            ("configured rule that asks",
             RULES + '\n[[rules]]\ndomains = ["work.test"]\nask = true\n', "ask",
             "https://www.work.test/", None),
            # The link inside a wrapper, rewritten, then cleaned of a listed parameter: the
            # domain rule sees, and the browser gets, what comes out.
            ("rewrites",
             "unwrapRedirects = true\nstripListedTrackingParameters = true\n" + RULES +
             '\n[[rewrites]]\nmatch = "re:^https://mirror\\\\.test/(.*)"\n'
             'replace = "https://www.work.test/$1"\n', "rewrites",
             "https://slack-redir.net/link?url=https%3A%2F%2Fmirror.test%2Fa%3Fmsclkid%3D1%26id%3D2",
             "org.example.Work"),
            # An application that declares x-scheme-handler/zoommtg gets a Zoom link in
            # its own form; the launch and explain agree on it, and on the log line.
            ("application link",
             RULES + '\n[[browsers]]\nname = "zoom"\ndomains = ["zoom.us"]\n', "zoom",
             "https://us02web.zoom.us/j/123456789?pwd=abc", "zoom"),
            # A browser whose program is gone is not installed: the next rule decides.
            ("missing program",
             '[[browsers]]\nname = "gone"\ndomains = ["elsewhere.test"]\n' +
             RULES.replace('domains = ["home.test"]', "default = true"), "gone",
             "https://elsewhere.test/", "home"),
        ]
        for name, config, setup, link, expected in cases:
            with self.subTest(name):
                # Each case in a fresh desktop; the last one is closed by tearDown.
                self.tearDown()
                self.setUp()
                self.check_agreement(config, setup, link, expected)

    def check_agreement(self, config, setup, link, expected):
        self.desktop.write_config(config)
        if setup == "focus":
            self.desktop.set_focus("current-app", "org.example.Chat", "Chat")
        elif setup == "pin":
            self.desktop.set_pin("home", time.time() - 10)
        elif setup == "gone":
            self.desktop.add_browser("gone").unlink()
        elif setup == "chromium":
            self.desktop.add_browser("chromium")
        elif setup == "zoom":
            install_recording_application(
                self.desktop.data_dir / "applications", self.desktop.bin / "fake-zoom", "zoom",
                "{program} %U", ["x-scheme-handler/zoommtg"])
        pin_before = self.desktop.preference("org.corvane.corvane-app", "lastPinnedTime")

        status, report = self.explain(link)
        self.assertEqual(report["link"], link)
        self.assertEqual(self.desktop.launched(timeout=0.3), [], "explain opens nothing")
        self.assertEqual(self.desktop.preference("org.corvane.corvane-app", "lastPinnedTime"),
                         pin_before)
        self.assertTrue(report["rules"])
        explained_log = self.routing_log()
        self.assertTrue(explained_log)

        result = self.desktop.run(link)
        if expected is None:
            self.assertEqual(status, 3)
            self.assertEqual(report["result"]["kind"], "picker")
            self.assertEqual(report["result"]["browsers"], ["org.example.Work", "home"])
            if setup == "ask":
                self.assertEqual(report["rules"][0]["reason"],
                                 'rules[0]: domains ["work.test"] hold: ask = true')
                self.assertTrue(report["rules"][0]["matched"])
                self.assertEqual(len(report["rules"]), 1, "no rule after one that asks")
            else:
                self.assertFalse(any(rule["matched"] for rule in report["rules"]))
            # No display here: the launch needs the picker and says so.
            self.assertNotEqual(result.returncode, 0)
            self.assertIn(f"DEBUG: assign {report['routed']} to urlData",
                          self.desktop.log_messages())
            return
        self.assertEqual(status, 0)
        self.assertEqual(report["result"]["kind"], "browser")
        self.assertEqual(report["result"]["browser"], expected)
        self.assertTrue(report["rules"][-1]["matched"])
        self.assertEqual(Path(report["result"]["entry"]).name, f"{expected}.desktop")
        self.assertEqual(result.returncode, 0, result.stderr)
        [command] = report["result"]["commands"]
        launched = self.desktop.launched()
        self.assertEqual(launched, [[expected] + command[1:]])
        self.assertEqual(Path(command[0]).name, f"fake-{expected}")
        if setup == "rewrites":
            self.assertEqual(
                [(r["rewrite"], r["after"]) for r in report["rewrites"]],
                [("unwrapRedirects", "https://mirror.test/a?msclkid=1&id=2"),
                 ("rewrites[0]", "https://www.work.test/a?msclkid=1&id=2")])
            self.assertEqual(report["routed"], "https://www.work.test/a?id=2")
            self.assertEqual(command[-1], report["routed"])
        if setup == "chromium":
            self.assertEqual(command[1:], ["--incognito", "--new-window", report["routed"]])
            self.assertEqual(report["rules"][0]["rule"], "rule")
        if setup == "zoom":
            form = "zoommtg://zoom.us/join?action=join&confno=123456789&pwd=abc"
            self.assertEqual(command[1:], [form])
            self.assertEqual(report["applicationLink"]["after"], form)
            self.assertTrue(report["applicationLink"]["given"])
            self.assertIn(f"INFO: application link for zoom (x-scheme-handler/zoommtg): {link} "
                          f"-> {form}", explained_log)
        else:
            self.assertIsNone(report["applicationLink"])
        # The same road leaves the same lines: what explain logged, the launch logged too.
        launch_log = self.routing_log()
        for line in explained_log:
            self.assertIn(line, launch_log)

    def test_the_regular_expression_library_is_loaded_only_for_a_regular_expression(self):
        cases = [
            # name, pattern of the second entry, link, loaded
            ("no pattern", None, "https://work.test/", False),
            ("a glob", "elsewhere.test/*", "https://elsewhere.test/a", False),
            ("a regular expression not reached", "re:^https://elsewhere", "https://work.test/",
             False),
            ("a regular expression reached", "re:^https://elsewhere", "https://elsewhere.test/",
             True),
        ]
        for name, pattern, link, loaded in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                config = RULES if pattern is None else RULES.replace(
                    'domains = ["home.test"]', f'domains = ["home.test"]\nurls = ["{pattern}"]')
                self.desktop.write_config(config)
                env = self.desktop.env(None)
                env["LD_DEBUG"] = "files"
                result = subprocess.run([str(CORVANE), link], env=env, capture_output=True,
                                        text=True, timeout=20)
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                # The loader's lines start with the process id; the first is corvane's (the
                # browser it starts inherits LD_DEBUG and has lines of its own).
                lines = [line.strip() for line in result.stderr.splitlines()]
                pid = next(line.split(":")[0] for line in lines if line[:1].isdigit())
                corvane_lines = [line for line in lines if line.startswith(pid + ":")]
                self.assertTrue(any("libc.so" in line for line in corvane_lines))
                self.assertEqual(any("libpcre2-8" in line for line in corvane_lines), loaded)

    def test_expansion_shows_each_redirect_on_the_way(self):
        class Shortener(http.server.BaseHTTPRequestHandler):
            # /s -> mid (relative) -> an absolute link with a tracking item -> 200
            def do_HEAD(self):
                port = self.server.server_address[1]
                targets = {"/s": "mid",
                           "/mid": f"http://127.0.0.1:{port}/final?utm_source=short&id=9"}
                if self.path in targets:
                    self.send_response(302)
                    self.send_header("Location", targets[self.path])
                else:
                    self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Shortener)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        self.desktop.write_config("expandShortenURLs = true\n" + RULES.replace(
            'domains = ["home.test"]', "default = true"))

        status, report = self.explain(f"{base}/s")
        self.assertEqual(status, 0)
        self.assertEqual(report["expansion"]["result"], f"{base}/final?utm_source=short&id=9")
        self.assertEqual(report["expansion"]["redirects"],
                         [f"{base}/mid", f"{base}/final?utm_source=short&id=9"])
        result = self.desktop.run("explain", f"{base}/s")
        self.assertIn(f"  redirect  {base}/mid\n", result.stdout)
        # In the order things happened: cleaned, expanded with its redirects, cleaned again.
        steps = [line.split()[0] for line in result.stdout.splitlines()
                 if line.split() and line.split()[0] in ("cleaned", "expanded", "redirect")]
        self.assertEqual(steps, ["cleaned", "expanded", "redirect", "redirect", "cleaned"],
                         result.stdout)
        self.assertIn(f"cleaned     {base}/final?id=9  (removed utm_source=short)", result.stdout)

    def test_the_rules_name_the_configured_browsers_they_could_not_use(self):
        # A default browser whose program is gone and a domain browser with no entry at all:
        # each rule says which browser it skipped and why.
        self.desktop.add_browser("gone").unlink()
        self.desktop.write_config(RULES + '\n[[browsers]]\nname = "gone"\ndefault = true\n'
                                  '\n[[browsers]]\nname = "absent"\ndomains = ["x.test"]\n')
        status, report = self.explain("https://x.test/")
        self.assertEqual(status, 3)
        skipped = {(rule["rule"], rule["browser"]): rule["reason"] for rule in report["rules"]
                   if rule["reason"].startswith("skipped: ")}
        self.assertEqual(set(skipped), {("domain", "absent"), ("default", "gone")}, report)
        self.assertIn("not installed", skipped[("domain", "absent")])
        self.assertIn("no executable program", skipped[("default", "gone")])
        result = self.desktop.run("explain", "--no-expand", "https://x.test/")
        self.assertIn("skipped: not installed", result.stdout)

    def test_an_expansion_left_out_is_said_once(self):
        self.desktop.write_config("expandShortenURLs = true\n" + RULES)
        result = self.desktop.run("explain", "--no-expand", "https://home.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        [expanded] = [line for line in result.stdout.splitlines() if line.startswith("expanded")]
        self.assertEqual(expanded.split(None, 1)[1], "(not asked: --no-expand)")

    def test_text_output_names_each_step(self):
        self.desktop.write_config(RULES)
        result = self.desktop.run("explain", "https://www.work.test/p?utm_source=mail&id=4")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        labels = [line.split()[0] for line in lines if line and not line.startswith(" ")]
        self.assertEqual(labels, ["link", "cleaned", "expanded", "source", "record", "rules",
                                  "result", "times"])
        self.assertIn("(removed utm_source=mail)", result.stdout)
        self.assertIn("match     org.example.Work: \"work.test\" matches the link's host",
                      result.stdout)
        self.assertRegex(result.stdout,
                         r"command +\S+/fake-org\.example\.Work --profile 'Work Profile' "
                         r"'https://www\.work\.test/p\?id=4'")

    def test_source_given_and_expansion_skipped(self):
        self.desktop.write_config("expandShortenURLs = true\n" + RULES.replace(
            'domains = ["home.test"]', "default = true"))
        self.add_application("org.example.Chat", "Chat")
        status, report = self.explain("--no-expand", "--from", "org.example.Chat",
                                      "https://short.test/x")
        self.assertEqual(status, 0)
        self.assertEqual(report["source"], {"desktopId": "org.example.Chat", "name": "Chat",
                                            "given": True})
        self.assertTrue(report["expansion"]["asked"])
        self.assertIn("--no-expand", report["expansion"]["error"])
        self.assertEqual(report["result"]["browser"], "org.example.Work")
        self.assertEqual(report["rules"][0]["rule"], "app")

        status, report = self.explain("--no-expand", "https://short.test/x")
        self.assertEqual(status, 0)
        self.assertIsNone(report["source"])
        self.assertEqual(report["result"]["browser"], "home")

    def test_unloadable_configuration_is_an_error_and_nothing_is_written(self):
        status = self.desktop.run("explain", "https://home.test/")
        self.assertEqual(status.returncode, 1)
        self.assertFalse(self.desktop.config_file.exists(), "explain writes no configuration")
        self.desktop.write_config('[[browsers]]\nname = \n')
        status = self.desktop.run("explain", "https://home.test/")
        self.assertEqual(status.returncode, 1)
        self.assertIn(f"{self.desktop.config_file}:2:", status.stderr)


class CheckConfigTest(CliCase):
    def test_exit_status_follows_the_problems_found(self):
        broken = self.desktop.root / "broken.toml"
        broken.write_text('logLevel = "debug"\n[[browsers]]\nname = \n')
        misspelt = self.desktop.root / "misspelt.toml"
        misspelt.write_text(RULES + "defualt = true\n")
        # A shortcut taken twice, by a browser that is not installed: a duplicate all the same.
        duplicate = self.desktop.root / "duplicate.toml"
        duplicate.write_text(RULES + '[[browsers]]\nname = "not-installed"\nshortcut = "h"\n')
        self.desktop.write_config(RULES)
        self.add_application("org.example.Chat", "Chat")  # what its `apps` rule names
        cases = [
            # arguments, exit status, pattern every printed line matches, lines expected
            ([], 0, None, False),
            (["--strict"], 0, None, False),
            ([str(broken)], 1, rf"^{re.escape(str(broken))}:3:\d+: error: ", True),
            ([str(misspelt)], 0, rf"^{re.escape(str(misspelt))}:\d+:\d+: warning: ", True),
            ([str(misspelt), "--strict"], 2, rf"^{re.escape(str(misspelt))}:\d+:\d+: warning: ",
             True),
            ([str(duplicate), "--strict"], 2,
             rf"^{re.escape(str(duplicate))}:(17:8: warning: no usable desktop entry "
             r"`not-installed\.desktop`|18:12: warning: the shortcut `h` is already taken by "
             r"`home` \(line 14\): the picker always picks that one once both are installed$)",
             True),
        ]
        for arguments, status, pattern, printed in cases:
            with self.subTest(arguments=arguments):
                result = self.desktop.run("check-config", *arguments)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(bool(lines), printed, result.stdout)
                for line in lines:
                    self.assertRegex(line, pattern)
        lines = self.desktop.run("check-config", str(duplicate)).stdout.splitlines()
        self.assertEqual(len([line for line in lines if "already taken by `home`" in line]), 1,
                         lines)


    def test_an_application_rule_by_desktop_id_is_told_the_name(self):
        self.add_application("org.example.Chat", "Chat")
        for rule in ("org.example.Chat", "org.example.Chat.desktop"):
            with self.subTest(rule=rule):
                self.desktop.write_config(RULES.replace('apps = ["Chat"]', f'apps = ["{rule}"]'))
                result = self.desktop.run("check-config")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout,
                                 f"{self.desktop.config_file}:9:9: warning: no installed "
                                 f"application is named `{rule}`; the desktop entry "
                                 "`org.example.Chat` is recorded by its name: did you mean "
                                 "`Chat`?\n")


class LostLinkTest(CliCase):
    """Each way a link can be lost reaches the user once, as a desktop notification."""

    def setUp(self):
        super().setUp()
        self.service = NotificationService(self.desktop.root)
        self.addCleanup(self.service.stop)

    def bus_env(self):
        return self.service.env(self.desktop.env())

    def received(self):
        return self.service.received()

    def run_corvane(self, *links, stderr_tty=False):
        """Runs corvane on the private bus; its standard error a terminal when asked."""
        if not stderr_tty:
            result = subprocess.run([str(CORVANE), *links], env=self.bus_env(),
                                    capture_output=True, text=True, timeout=30)
            return result.returncode, result.stderr
        controller, terminal = pty.openpty()
        try:
            process = subprocess.Popen([str(CORVANE), *links], env=self.bus_env(),
                                       stdout=subprocess.DEVNULL, stderr=terminal)
            os.close(terminal)
            terminal = -1
            output = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not chunk:
                    break
                output += chunk
            return process.wait(timeout=30), output.decode().replace("\r\n", "\n")
        finally:
            os.close(controller)
            if terminal >= 0:
                os.close(terminal)

    def install_unstartable_browser(self):
        """A browser whose program is there and executable, but cannot be run: its interpreter
        is missing, which only starting it reveals."""
        program = self.desktop.add_browser("broken", name="Broken Browser")
        program.write_text("#!/nonexistent/interpreter\n")
        program.chmod(0o755)

    def test_each_lost_link_is_told_once(self):
        cases = [
            ("configuration", '[[browsers]]\nname = \n', "https://work.test/",
             [f"{self.desktop.config_file}:2:"]),
            ("browser", '[[browsers]]\nname = "broken"\ndefault = true\n',
             "https://work.test/", ["Cannot start broken", "fake-broken"]),
            ("window", RULES, "https://nobody.test/", ["Cannot show a window", "display"]),
        ]
        self.install_unstartable_browser()
        for name, config, link, phrases in cases:
            with self.subTest(name):
                earlier = len(self.received())
                self.desktop.write_config(config)
                status, stderr = self.run_corvane(link)
                self.assertNotEqual(status, 0)
                # No terminal: the notification is the message (the agent it started may say
                # something of its own there).
                self.assertNotIn(phrases[0], stderr)
                notices = wait_for(lambda: self.received()[earlier:], what="the notification")
                self.assertEqual(len(notices), 1, notices)
                [notice] = notices
                self.assertEqual(notice["app"], "Corvane")
                self.assertIn(link, notice["body"])
                for phrase in phrases:
                    self.assertIn(phrase, notice["body"])
                self.assertEqual(self.desktop.launched(timeout=0.2), [])

    def test_terminal_gets_the_message_once_and_the_log_one_line(self):
        self.install_unstartable_browser()
        self.desktop.write_config('[[browsers]]\nname = "broken"\ndefault = true\n')
        status, stderr = self.run_corvane("https://work.test/", stderr_tty=True)
        self.assertEqual(status, 1)
        self.assertEqual(stderr.count("Cannot start broken"), 1, stderr)
        self.assertIn("https://work.test/", stderr)
        # The agent that corvane started says in the same log why it cannot run here (no
        # display); corvane's own errors are counted.
        errors = [m for m in self.desktop.log_messages()
                  if m.startswith("ERROR: ") and not m.startswith("ERROR: corvane-agent: ")]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("ERROR: Cannot open the link: "), errors)
        self.assertEqual(len(wait_for(self.received, what="the notification")), 1)


class PickedBrowserLostTest(unittest.TestCase):
    def test_browser_picked_in_the_picker_that_cannot_start_keeps_the_picker(self):
        # The link is not lost: the picker stays with it and says why (no notification, since
        # nothing was lost), and the user picks another browser.
        session = start_x_session()
        self.addCleanup(session.stop)
        service = NotificationService(session.root)
        self.addCleanup(service.stop)
        launches = session.root / "launches"
        launches.mkdir()
        program = install_recording_browser(session.data_dir / "applications", session.root,
                                            "broken-browser")
        program.write_text("#!/nonexistent/interpreter\n")
        install_recording_browser(session.data_dir / "applications", session.root, "good-browser")
        config = session.config_home / "corvane" / ".corvane.toml"
        config.parent.mkdir(parents=True)
        config.write_text('[[browsers]]\nname = "broken-browser"\nshortcut = "b"\n'
                          '[[browsers]]\nname = "good-browser"\nshortcut = "g"\n')
        log = session.home / ".corvane.log"

        link = "https://undecided.test/picked"
        corvane = session.start([binary("corvane"), link], CORVANE_TEST_LAUNCHES=str(launches),
                                DBUS_SESSION_BUS_ADDRESS=service.address)

        def window():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            ids = session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                  check=False).stdout.split()
            return int(ids[0]) if ids else None

        picker = wait_for(window, timeout=30, what="the picker window")
        session.activate(picker)
        session.xdotool("key", "--clearmodifiers", "b")
        wait_for(lambda: "ERROR: Cannot open the link: " in log.read_text(),
                 what="the failed launch logged")
        self.assertEqual(wait_for(window, what="the picker still shown"), picker)
        self.assertEqual(recorded_launches(launches, timeout=0.2), [])

        session.activate(picker)
        session.xdotool("key", "--clearmodifiers", "g")
        self.assertEqual(corvane.wait(timeout=20), 0, corvane.stderr_path.read_text())
        self.assertEqual(recorded_launches(launches), [["good-browser", link]])
        self.assertEqual(service.received(), [])


if __name__ == "__main__":
    unittest.main()
