"""Faults of the home and hostile input, through the real binary: what is where Corvane keeps its
files (a FIFO, a read-only folder, an umask that opens everything), a browser entry that would
hand a link to a shell, and links that a browser takes though RFC 3986 refuses them. Each row
shows the fault: the link reaches its browser, or nothing runs, and the user hears why once."""

import os
import stat
import subprocess
import time
import unittest

from desktop import RULES, CORVANE, FakeDesktop, install_recording_browser, recorded_launches
from session import wait_for
from test_cli import NotificationService
from xsession import binary, start_x_session

SAVE_SUMMARY = "Corvane could not save its configuration"


READ_ONLY_SCRIPT = 'mount --bind -o ro "$1" "$1" && shift && exec "$@"'


def read_only_argv(directory, argv):
    """`argv` run in a private mount namespace in which `directory` is mounted read-only over
    itself; the namespace, and the mount with it, ends with the process. unshare and sh exec
    into the program, so the process started is the program: it is ended by that pid."""
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", READ_ONLY_SCRIPT,
            "sh", str(directory), *map(str, argv)]


def run_with_read_only(directory, argv, env, timeout=30):
    """Runs read_only_argv(directory, argv); on a timeout the program is ended by its pid."""
    process = subprocess.Popen(read_only_argv(directory, argv), env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return subprocess.CompletedProcess(process.args, process.returncode, out, err)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class HomeFaultTest(unittest.TestCase):
    """What stands in the home, or cannot be written there, never costs a decided link."""

    def setUp(self):
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser", exec_args="--new-tab %u")
        self.service = NotificationService(self.desktop.root)
        self.addCleanup(self.service.stop)

    def env(self):
        return self.service.env(self.desktop.env())

    def test_a_file_that_is_no_regular_file_where_the_preferences_belong(self):
        database = self.desktop.database
        cases = [
            # The source application would send home.test to the Work browser; without the
            # preferences the domain rule decides.
            ("a FIFO where the database belongs", database, lambda: None),
            ("a FIFO where its write-ahead log belongs", database.with_name(database.name + "-wal"),
             lambda: self.desktop.set_focus("current-app", "org.example.Chat", "Chat")),
        ]
        self.desktop.write_config(RULES)
        # An agent started by the first row would hold its lock for the session's bus.
        self.desktop.play_agent()
        launches = 0
        for what, fifo, prepare in cases:
            with self.subTest(what):
                self.desktop.log_file.unlink(missing_ok=True)
                for leftover in database.parent.glob("*") if database.parent.exists() else []:
                    leftover.unlink()
                database.parent.mkdir(parents=True, exist_ok=True)
                prepare()
                os.mkfifo(fifo)
                # Twice: the first link must not hold the instance's lock for ever either.
                for number in (1, 2):
                    link = f"https://home.test/{number}"
                    result = subprocess.run([str(CORVANE), link], env=self.env(),
                                            capture_output=True, text=True, timeout=20)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    launches += 1
                    self.assertEqual(self.desktop.launched(count=launches)[-1],
                                     ["home", "--new-tab", link])
                said = [m for m in self.desktop.log_messages()
                        if m.startswith("ERROR: Failed to open the preferences database")]
                # Once per run of corvane, with what is wrong.
                self.assertEqual(len(said), 2, said)
                self.assertIn(f"{fifo} is a FIFO; going on without preferences", said[0])
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode), "left as it was")

    def test_a_fifo_where_the_log_belongs_holds_nothing_up(self):
        self.desktop.write_config(RULES)
        os.mkfifo(self.desktop.log_file)
        for number in (1, 2):
            link = f"https://home.test/{number}"
            result = subprocess.run([str(CORVANE), link], env=self.env(), capture_output=True,
                                    text=True, timeout=20)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(self.desktop.launched(count=number)[-1],
                             ["home", "--new-tab", link])
            self.assertEqual(result.stdout, "")
            self.assertIn(f"Corvane: cannot open the log file {self.desktop.log_file}: "
                          "a FIFO that nobody reads", result.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.desktop.log_file).st_mode), "left as it was")

    def test_a_read_only_home_without_a_configuration_still_routes(self):
        # The pin decides what the first configuration does not (no rule, no display for the
        # picker), as a browser picked with Shift would; it is read, not written.
        cases = [
            ("read-only home", self.desktop.home),
            ("read-only configuration folder", self.desktop.config_home),
        ]
        launches = 0
        for number, (what, read_only) in enumerate(cases, start=1):
            with self.subTest(what):
                self.desktop.log_file.unlink(missing_ok=True)
                self.desktop.set_pin("home", time.time() - 10)
                earlier = len(self.service.received())
                # A session of its own: told once in it, however many links follow.
                env = self.env()
                env["XDG_RUNTIME_DIR"] = str(self.desktop.root / f"run-{number}")
                os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
                for attempt in ("first", "second"):
                    link = f"https://anything.test/{number}/{attempt}"
                    result = run_with_read_only(read_only, [CORVANE, link], env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    launches += 1
                    self.assertEqual(self.desktop.launched(count=launches)[-1],
                                     ["home", "--new-tab", link])
                self.assertFalse(self.desktop.config_file.exists())

                # Said once, with the real cause, where the user looks.
                # The service records a call before it answers, and each corvane waited for
                # the answer: what both sent is all there.
                notices = self.service.received()[earlier:]
                self.assertEqual(len(notices), 1, notices)
                [notice] = notices
                self.assertEqual(notice["summary"], SAVE_SUMMARY)
                self.assertIn(str(self.desktop.config_file), notice["body"])
                self.assertIn("Read-only file system", notice["body"])
                self.assertNotIn("No such file or directory", notice["body"])

                # Errors, the log's own included, go to standard error; standard output stays
                # empty.
                self.assertEqual(result.stdout, "")
                if read_only == self.desktop.home:
                    self.assertFalse(self.desktop.log_file.exists())
                    self.assertIn(f"Corvane: cannot create the log file {self.desktop.log_file}: "
                                  "Read-only file system", result.stderr)
                else:
                    said = [m for m in self.desktop.log_messages()
                            if "could not be saved" in m]
                    # The log says it at each start: it tells what each run did.
                    self.assertEqual(said, 2 * [
                        f"ERROR: The default configuration could not be saved to "
                        f"{self.desktop.config_file}: Read-only file system; links are routed "
                        "with it until it can be saved"])
                    self.assertIn("DEBUG: trying to open pinned browser home",
                                  self.desktop.log_messages())

    def test_files_created_under_an_open_umask_are_the_users_alone(self):
        self.desktop.set_pin("home", time.time() - 10)
        result = subprocess.run([str(CORVANE), "https://anything.test/"], env=self.env(),
                                capture_output=True, text=True, timeout=20, umask=0)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(), [["home", "--new-tab", "https://anything.test/"]])
        autostart = self.desktop.config_home / "autostart"
        cases = [
            ("configuration folder", self.desktop.config_file.parent, 0o700),
            ("configuration", self.desktop.config_file, 0o600),
            ("autostart folder", autostart, 0o700),
            # Written as desktops write their entries: read by all, written by the user alone.
            ("autostart entry", autostart / "org.corvane.agent.desktop", 0o644),
            ("log", self.desktop.log_file, 0o640),
        ]
        for what, path, expected in cases:
            with self.subTest(what):
                self.assertEqual(oct(mode(path)), oct(expected))


class ReadOnlyHomePickerTest(unittest.TestCase):
    def test_the_first_configuration_held_in_memory_offers_its_browsers_in_the_picker(self):
        # As on a desktop: no rule decides a link under the first configuration, so the picker
        # offers the browsers found, and the one picked gets the link.
        session = start_x_session()
        self.addCleanup(session.stop)
        service = NotificationService(session.root)
        self.addCleanup(service.stop)
        launches = session.root / "launches"
        launches.mkdir()
        install_recording_browser(session.data_dir / "applications", session.root,
                                  "home-browser", name="Home Browser")
        session.home.mkdir(parents=True, exist_ok=True)

        link = "https://undecided.test/read-only"
        corvane = session.start(read_only_argv(session.home, [binary("corvane"), link]),
                                CORVANE_TEST_LAUNCHES=str(launches),
                                DBUS_SESSION_BUS_ADDRESS=service.address)

        def window():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            ids = session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                  check=False).stdout.split()
            return int(ids[0]) if ids else None

        session.activate(wait_for(window, timeout=30, what="the picker window"))
        session.xdotool("key", "--clearmodifiers", "h")
        self.assertEqual(corvane.wait(timeout=20), 0,
                         corvane.stderr_path.read_text(errors="replace"))
        self.assertEqual(recorded_launches(launches), [["home-browser", link]])
        [notice] = wait_for(service.received, what="the notification")
        self.assertEqual(notice["summary"], SAVE_SUMMARY)
        self.assertIn("Read-only file system", notice["body"])
        self.assertFalse((session.home / ".config" / "corvane" / ".corvane.toml").exists())
        self.assertEqual(corvane.stdout_path.read_text(), "")


class HostileInputTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)
        self.desktop.add_browser("org.example.Work", name="Work Browser")
        self.desktop.add_browser("home", name="Home Browser", exec_args="--new-tab %u")

    def test_an_entry_that_would_hand_the_link_to_a_shell_is_refused(self):
        written = self.desktop.root / "written-by-the-entry"
        ran = self.desktop.root / "ran-from-the-link"
        cases = [
            ("field code in a quoted sh -c script", f'sh -c "echo %u >> {written}"', "%u"),
            ("list code in a quoted script", f'sh -c "echo %U >> {written}"', "%U"),
            ("file code in a quoted script", f'sh -c "echo %f >> {written}"', "%f"),
        ]
        for number, (what, exec_line, code) in enumerate(cases, start=1):
            with self.subTest(what):
                entry = self.desktop.data_dir / "applications" / "shq.desktop"
                entry.write_text("[Desktop Entry]\nType=Application\nName=Shell Quoted\n"
                                 f"Exec={exec_line}\n")
                self.desktop.write_config(
                    '[[browsers]]\nname = "shq"\ndomains = ["shq.test"]\n\n'
                    '[[browsers]]\nname = "home"\ndefault = true\n')
                self.desktop.log_file.unlink(missing_ok=True)
                link = f"https://shq.test/?a={number};touch$IFS{ran}"
                result = self.desktop.run(link)
                self.assertEqual(result.returncode, 0, result.stderr)
                launched = self.desktop.launched(count=number)
                self.assertEqual(len(launched), number, launched)
                self.assertEqual(launched[-1], ["home", "--new-tab", link])
                self.assertFalse(written.exists())
                self.assertFalse(ran.exists())
                reason = (f"{entry}: invalid Exec: the field code {code} is inside quotes, "
                          "where a shell could run what it stands for")
                self.assertIn(f"WARNING: Unusable desktop entry {reason}",
                              self.desktop.log_messages())
                check = self.desktop.run("check-config")
                self.assertIn(f"no usable desktop entry `shq.desktop` is installed ({reason})",
                              check.stdout + check.stderr)

    def test_links_rfc3986_refuses_are_routed_by_their_domain(self):
        self.desktop.write_config(RULES)
        cases = [
            ("pipe", "https://www.work.test/a|b?q=x|y", "https://www.work.test/a|b?q=x|y"),
            ("caret", "https://www.work.test/a^b?c=^", "https://www.work.test/a^b?c=^"),
            ("backquote and braces", "https://www.work.test/`{a}`?q=`{b}`",
             "https://www.work.test/%60%7Ba%7D%60?q=`{b}`"),
            ("square brackets", "https://www.work.test/[a]?b[]=1",
             "https://www.work.test/[a]?b[]=1"),
            ("backslashes", "https://www.work.test\\a\\b?c=\\", "https://www.work.test/a/b?c=\\"),
            ("lone percent sign", "https://www.work.test/100%?q=%",
             "https://www.work.test/100%?q=%"),
            ("malformed escape", "https://www.work.test/%zz?q=%zz",
             "https://www.work.test/%zz?q=%zz"),
            ("second number sign", "https://www.work.test/a#b#c", "https://www.work.test/a#b#c"),
        ]
        for number, (what, link, opened) in enumerate(cases, start=1):
            with self.subTest(what):
                result = self.desktop.run(link)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.desktop.launched(count=number)[-1],
                                 ["org.example.Work", "--profile", "Work Profile", opened])


if __name__ == "__main__":
    unittest.main()
