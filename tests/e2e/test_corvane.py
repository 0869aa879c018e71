"""Corvane end to end: the real binary in a throw-away desktop."""

import os
import re
import subprocess
import time
import tomllib
import unittest

from session import wait_for
from desktop import AGENT_INSTANCE, RULES, CORVANE, FakeDesktop, hold_agent_lock


class CorvaneTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser", exec_args="--new-tab %u")

    def tearDown(self):
        self.desktop.close()

    def test_domain_rule_launches_the_browser_with_its_arguments(self):
        self.desktop.write_config(RULES)
        result = self.desktop.run("https://www.work.test/page?utm_source=mail&id=4#top")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(), [
            ["org.example.Work", "--profile", "Work Profile", "https://www.work.test/page?id=4#top"]])
        messages = self.desktop.log_messages()
        self.assertIn("DEBUG: applicationDidFinishLaunching", messages)
        self.assertIn("DEBUG: open urls: [https://www.work.test/page?utm_source=mail&id=4#top]",
                      messages)
        self.assertIn("DEBUG: force-opening https://www.work.test/page?id=4#top with org.example.Work",
                      messages)
        self.assertIn('DEBUG: ["--profile", "Work Profile"]', messages)

    def test_field_code_in_the_middle_keeps_arguments_before_the_link(self):
        self.desktop.write_config(RULES.replace('domains = ["home.test"]',
                                                'domains = ["home.test"]\narguments = ["-P"]'))
        result = self.desktop.run("https://home.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(), [["home", "--new-tab", "-P", "https://home.test/"]])

    def test_app_rule_uses_the_application_in_front(self):
        self.desktop.write_config(RULES)
        self.desktop.set_focus("current-app", "org.example.Chat", "Chat")
        self.desktop.set_focus("previous-app", "org.example.Mail", "Mail")
        result = self.desktop.run("https://home.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched()[0][0], "org.example.Work")
        self.assertIn("DEBUG: source app: org.example.Chat - Chat", self.desktop.log_messages())

    def test_a_record_is_believed_only_while_its_writer_runs_and_watches(self):
        """Chat's record, then the agent's fate: the link goes by Chat's rule only while the
        agent that wrote it runs and watches; else by the next rule (here the domain's), and
        the log and explain say why the source is unknown, with the record's age and writer."""
        other = "fedcba9876543210fedcba9876543210"
        cases = [  # the agent's fate, browser, why the source is unknown
            ("watching", "org.example.Work", None),
            ("killed", "home", "the agent is not running"),
            ("replaced", "home", "the record was written by an earlier agent"),
            ("unseen", "home", "the agent cannot see which application is in front"),
            ("unsaved", "home", "the agent could not save the latest application in front"),
            ("nameless", "home",
             "the record was written by an agent that does not say whether it still watches"),
        ]
        for fate, browser, why in cases:
            with self.subTest(fate=fate):
                self.tearDown()
                self.setUp()
                self.desktop.write_config(RULES)
                self.desktop.set_focus("current-app", "org.example.Chat", "Chat", time.time() - 27,
                                       agent=None if fate == "nameless" else AGENT_INSTANCE)
                if fate == "killed":
                    self.desktop.stop_agent()
                elif fate in ("replaced", "unseen", "unsaved"):
                    self.desktop.stop_agent()
                    instance = other if fate == "replaced" else AGENT_INSTANCE
                    self.desktop._agent_lock = hold_agent_lock(self.desktop.runtime, instance, fate
                                                               if fate != "replaced" else "watching")
                explained = self.desktop.run("explain", "https://home.test/")
                result = self.desktop.run("https://home.test/")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.desktop.launched()[0][0], browser)
                record = [line for line in explained.stdout.splitlines()
                          if line.startswith("record ")]
                self.assertEqual(len(record), 1, explained.stdout)
                self.assertRegex(record[0], r"org\.example\.Chat - Chat, 2[789] s old, written by ")
                if why is None:
                    self.assertIn("written by agent 01234567 (running, watching)", record[0])
                    continue
                self.assertIn(f"source application unknown ({why}",
                              "\n".join(self.desktop.log_messages()))
                self.assertRegex(explained.stdout, rf"source +unknown \({re.escape(why)}")

    def test_link_typed_into_corvane_itself_uses_the_previous_application(self):
        self.desktop.write_config(RULES)
        self.desktop.set_focus("current-app", "org.corvane.corvane-app", "Corvane")
        self.desktop.set_focus("previous-app", "org.example.Chat", "Chat")
        result = self.desktop.run("https://home.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched()[0][0], "org.example.Work")

    def test_pinned_browser_opens_undecided_links(self):
        self.desktop.write_config(RULES)
        self.desktop.set_pin("home", time.time() - 10)
        result = self.desktop.run("https://elsewhere.test/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(), [["home", "--new-tab", "https://elsewhere.test/"]])
        self.assertIn("DEBUG: trying to open pinned browser home", self.desktop.log_messages())

    def test_first_start_writes_a_configuration_for_the_browsers_installed(self):
        self.desktop.add_browser("org.example.Helper", name="Helper")
        with (self.desktop.data_dir / "applications" / "org.example.Helper.desktop").open("a") as f:
            f.write("NoDisplay=true\n")
        result = self.desktop.run("https://anything.test/")
        with self.desktop.config_file.open("rb") as f:
            config = tomllib.load(f)
        browsers = [(b["name"], b["shortcut"]) for b in config["browsers"]]
        # Desktop entries in file name order; each gets a letter of its name, all distinct.
        self.assertEqual(browsers, [("home", "h"), ("org.example.Work", "w")])
        self.assertEqual(config["logLevel"], "debug")
        # Corvane's own lines; the agent it started (which cannot run here) writes to the log too.
        messages = [m for m in self.desktop.log_messages() if "corvane-agent: " not in m]
        self.assertTrue(messages[0].startswith("CRITICAL: Error loading config file: "), messages)
        self.assertIn("CRITICAL: No config -> generate default one", messages)
        # No rule decides, and there is no display for the picker.
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_first_start_without_a_browser_copies_the_bundled_default(self):
        bare = FakeDesktop()
        self.addCleanup(bare.close)
        result = bare.run("https://anything.test/")
        default = (CORVANE.parent.parent / "share" / "corvane" / "default.toml").read_bytes()
        self.assertEqual(bare.config_file.read_bytes(), default)
        self.assertIn("CRITICAL: No config -> generate default one", bare.log_messages())
        # None of the default browsers exists here and there is no display for the picker.
        self.assertNotEqual(result.returncode, 0)

    def test_broken_configuration_ends_with_its_critical_line_and_stays_untouched(self):
        cases = [
            ("syntax error", b'logLevel = "debug"\n[[browsers]]\nname = \n', "3:8: Error while parsing"),
            ("not UTF-8", b'# Caf\xe9\n[[browsers]]\nname = "home"\n',
             "1:6: The file is not valid UTF-8: the byte 0xE9"),
            ("wrong type", b'[[browsers]]\nname = "home"\ndefault = "yes"\n',
             '3:11: Expected a bool for the key "browsers[0].default"'),
        ]
        for what, broken, expected in cases:
            with self.subTest(what):
                self.desktop.log_file.unlink(missing_ok=True)
                self.desktop.config_file.parent.mkdir(parents=True, exist_ok=True)
                self.desktop.config_file.write_bytes(broken)
                result = self.desktop.run("https://work.test/")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(self.desktop.config_file.read_bytes(), broken)
                messages = self.desktop.log_messages()
                # As compilers print it: the file, the line and the column of the problem.
                where = f"CRITICAL: Error loading config file: {self.desktop.config_file}:{expected}"
                self.assertTrue(any(m.startswith(where) for m in messages), messages)
                self.assertEqual(messages[-1], "CRITICAL: Exiting: Config cannot be loaded")
                self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_configuration_that_is_no_small_file_is_refused_without_waiting(self):
        # A FIFO nobody writes to would block a plain read forever; an endless or huge file
        # would fill memory.
        for what, make, expected in (
                ("a FIFO", lambda path: os.mkfifo(path), "not a regular file"),
                ("a huge file", lambda path: path.write_bytes(b"#" * (5 * 1024 * 1024)),
                 "larger than 4 MiB")):
            with self.subTest(what):
                self.desktop.log_file.unlink(missing_ok=True)
                self.desktop.config_file.parent.mkdir(parents=True, exist_ok=True)
                self.desktop.config_file.unlink(missing_ok=True)
                make(self.desktop.config_file)
                result = self.desktop.run("https://work.test/", timeout=20)
                self.assertEqual(result.returncode, 1)
                where = (f'CRITICAL: Error loading config file: Could not read '
                         f'"{self.desktop.config_file}": {expected}')
                self.assertIn(where, self.desktop.log_messages())
                self.assertEqual(self.desktop.launched(timeout=0.3), [])

    def test_hostile_links_and_arguments_arrive_intact(self):
        hostile_args = ["a b", "'single'", '"double"', "$HOME", "; rm -rf /", "&& echo hi",
                        "`id`", "%u", "100%", "back\\slash"]
        args_toml = ", ".join('"' + a.replace("\\", "\\\\").replace('"', '\\"') + '"'
                              for a in hostile_args)
        self.desktop.write_config(f"""
[[browsers]]
name = "home"
default = true
arguments = [{args_toml}]
""")
        # Not a valid URL (quotes, backquotes, a space): no host, so the default browser takes it.
        link = "https://home.test/$(id)?q='x'&r=\"y\";z=`w`%20%u a b"
        result = self.desktop.run(link)
        self.assertEqual(result.returncode, 0, result.stderr)
        # As a browser reads it: the query's quotes and spaces percent-encoded, nothing else.
        read = "https://home.test/$(id)?q='x'&r=%22y%22;z=`w`%20%u%20a%20b"
        self.assertEqual(self.desktop.launched(), [["home", "--new-tab", *hostile_args, read]])

    def test_two_links_started_at_once_both_open(self):
        self.desktop.write_config(RULES)
        first = self.desktop.start("https://work.test/one")
        second = self.desktop.start("https://home.test/two")
        for process in (first, second):
            out, err = process.communicate(timeout=20)
            self.assertEqual(process.returncode, 0, err)
        launched = sorted(self.desktop.launched(count=2))
        self.assertEqual(launched, [
            ["home", "--new-tab", "https://home.test/two"],
            ["org.example.Work", "--profile", "Work Profile", "https://work.test/one"]])

    def test_unusable_runtime_directory_still_routes_decided_links(self):
        self.desktop.write_config(RULES)
        runtimes = self.desktop.root / "runtimes"
        open_to_others = runtimes / "open" / "corvane"
        open_to_others.mkdir(parents=True)
        open_to_others.chmod(0o777)
        not_a_directory = runtimes / "file"
        not_a_directory.mkdir(mode=0o700)
        (not_a_directory / "corvane").write_text("")
        too_long = runtimes / ("d" * 100) / ("e" * 100)
        too_long.mkdir(parents=True, mode=0o700)
        cases = [("open to other users", open_to_others.parent),
                 ("not a directory", not_a_directory),
                 ("too long for a socket", too_long)]
        for number, (what, runtime) in enumerate(cases, start=1):
            with self.subTest(what):
                env = self.desktop.env()
                env["XDG_RUNTIME_DIR"] = str(runtime)
                link = f"https://home.test/{number}"
                result = subprocess.run([str(CORVANE), link], env=env, capture_output=True,
                                        text=True, timeout=20)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.desktop.launched(count=number)[-1],
                                 ["home", "--new-tab", link])
                said = [line for line in result.stderr.splitlines()
                        if "without the single instance" in line]
                self.assertEqual(len(said), 1, result.stderr)
        errors = [m for m in self.desktop.log_messages() if m.startswith("ERROR: No single instance")]
        self.assertEqual(len(errors), len(cases), errors)

    def test_undecided_link_without_display_fails_clearly(self):
        self.desktop.write_config(RULES)
        result = self.desktop.run("https://nobody.test/")
        self.assertNotEqual(result.returncode, 0)
        # Said in the log (the output seen here used to be the agent's own "cannot open the X
        # display", which no longer reaches the caller of corvane).
        self.assertNotIn("corvane-agent", result.stderr)
        self.assertIn("DEBUG: assign https://nobody.test/ to urlData", self.desktop.log_messages())
        self.assertTrue(any(m.startswith("ERROR: Cannot show a window: ") and "display" in m
                            for m in self.desktop.log_messages()))

    def test_link_waiting_for_expansion_needs_no_display(self):
        # The window would only show progress; the link is decided once the expansion fails,
        # here by the default browser: mailto: is not a scheme expansion handles, and a file:
        # link has no HTTP answer (the file is not read).
        self.desktop.write_config('expandShortenURLs = true\n[[browsers]]\nname = "home"\n'
                                  'default = true\n')
        cases = [("mailto:someone@home.test", "unsupportedURL"),
                 ("file:///etc/hostname", "badServerResponse")]
        for number, (link, error) in enumerate(cases, start=1):
            with self.subTest(link=link):
                self.desktop.log_file.unlink(missing_ok=True)
                result = self.desktop.run(link)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.desktop.launched(count=number)[-1],
                                 ["home", "--new-tab", link])
                messages = self.desktop.log_messages()
                self.assertIn(f"DEBUG: resolveURL: {link}", messages)
                errors = [m for m in messages if m.startswith("ERROR: error ")]
                self.assertEqual(len(errors), 1, messages)
                self.assertTrue(errors[0].startswith(f"ERROR: error {error}: "), errors)

    def test_registers_the_agent_at_every_launch(self):
        self.desktop.write_config(RULES)
        self.desktop.run("https://home.test/")
        autostart = self.desktop.config_home / "autostart" / "org.corvane.agent.desktop"
        self.assertTrue(autostart.exists())
        self.assertIn("corvane-agent", autostart.read_text())
        self.assertNotIn("X-GNOME-", autostart.read_text())
        self.assertIn("DEBUG: Background service registered successfully",
                      self.desktop.log_messages())

    def test_the_agent_corvane_starts_keeps_no_stream_of_the_caller(self):
        """`corvane URL | cat`: the agent that corvane starts (here one that waits for a
        compositor not yet there, so it stays) holds neither the pipe nor the terminal; the
        pipe ends when corvane does, and the agent's words go to the log."""
        self.desktop.write_config(RULES)
        env = self.desktop.env()
        env.update(XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY="wayland-later")
        corvane = subprocess.Popen([str(CORVANE), "https://home.test/"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # Reading to the end returns once every holder of the pipes has closed them; the
        # timeout only keeps a failure from hanging the suite.
        try:
            out, err = corvane.communicate(timeout=30)
        finally:
            agent = self.agent_pid()
            if agent:
                self.addCleanup(os.kill, agent, 15)
        self.assertEqual(corvane.returncode, 0, err)
        self.assertEqual((out, err), (b"", b""))
        self.assertIsNotNone(agent, "the agent was not started or did not stay")
        streams = [os.readlink(f"/proc/{agent}/fd/{fd}") for fd in (0, 1, 2)]
        self.assertEqual(streams, ["/dev/null"] * 3)
        self.assertIn(["home", "--new-tab", "https://home.test/"], self.desktop.launched())
        # The agent writes to the log on its own time, after corvane has ended.
        wait_for(lambda: any(m.startswith("ERROR: corvane-agent: ")
                             for m in self.desktop.log_messages()),
                 what=f"the agent's words in the log: {self.desktop.log_messages()}")

    def agent_pid(self):
        """The pid of the process that holds the agent's lock (its flock, listed with its
        holder in /proc/locks); None when none does."""
        lock = self.desktop.runtime / "corvane" / "agent.lock"
        if not lock.exists():
            return None
        inode = lock.stat().st_ino
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if "FLOCK" in fields and fields[-3].endswith(f":{inode}"):
                    return int(fields[-4])
        return None

    def test_decided_path_loads_no_qt(self):
        dynamic = subprocess.run(["readelf", "-d", str(CORVANE)], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("NEEDED", dynamic)
        self.assertNotIn("libQt6", dynamic)

    def test_executables_never_search_the_working_directory_for_libraries(self):
        # An empty or relative search-path entry makes the loader look in whatever directory
        # the program was started from, so a planted libc there would run as the user.
        for program in (CORVANE, CORVANE.with_name("corvane-agent")):
            dynamic = subprocess.run(["readelf", "-d", str(program)], capture_output=True,
                                     text=True, check=True).stdout
            for line in dynamic.splitlines():
                if "(RPATH)" in line or "(RUNPATH)" in line:
                    paths = line.split("[", 1)[1].rsplit("]", 1)[0].split(":")
                    for path in paths:
                        self.assertTrue(path.startswith(("/", "$ORIGIN")),
                                        f"{program.name}: search path entry {path!r}")


if __name__ == "__main__":
    unittest.main()
