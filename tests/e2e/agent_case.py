"""What the agent's end-to-end tests share on every kind of session: starting corvane-agent,
waiting for its focus records, and routing links through Corvane by the application in front."""

import signal
import time
import unittest

from desktop import install_recording_browser, recorded_launches
from session import REFERENCE_DATE_OFFSET, agent_is_listening, binary, wait_for


def identity(record):
    """(bundleIdentifier, name) of a focus record; None for no record."""
    return (record["bundleIdentifier"], record["name"]) if record else None


class AgentCase(unittest.TestCase):
    """A test of corvane-agent in `self.session` (set up by the subclass)."""

    agent = None
    record_timeout = 10.0

    def agent_ready(self, agent):
        """Whether the agent started is ready for the test's first step: by default once it
        has set up its stop-signal descriptor, its last step before it watches for focus."""
        return agent_is_listening(agent.pid)

    def start_agent(self, **env):
        """Starts corvane-agent in the session and waits until it is ready."""
        agent = self.session.start([binary("corvane-agent")], **env)
        self.agent = agent
        wait_for(lambda: self.agent_ready(agent) or agent.poll() is not None, timeout=20,
                 what="the agent to start")
        self.assertAgentRuns()
        return agent

    def stderr_of(self, process):
        return process.stderr_path.read_text(errors="replace")

    def assertAgentRuns(self):
        self.assertIsNone(self.agent.poll(), self.stderr_of(self.agent))

    def wait_records(self, current, previous="any", what=None):
        """Waits until current-app names `current` and previous-app names `previous` (None: no
        record; "any": not checked); returns the decoded records."""
        def matches():
            records = self.session.focus_records()
            if identity(records.get("current-app")) != current:
                return None
            if previous != "any" and identity(records.get("previous-app")) != previous:
                return None
            return records
        try:
            return wait_for(matches, timeout=self.record_timeout,
                            what=what or f"current={current} previous={previous}")
        except AssertionError as error:
            agent = "not started" if self.agent is None else (
                f"exit status {self.agent.poll()}, error output {self.stderr_of(self.agent)!r}")
            raise AssertionError(f"{error}; the database holds {self.session.focus_records()};"
                                 f" the agent: {agent}")

    def wait_workspace(self, number, name):
        """Waits until the record in front names this workspace."""
        def recorded():
            current = self.session.focus_records().get("current-app") or {}
            return (current.get("workspace"), current.get("workspaceName")) == (number, name)
        try:
            wait_for(recorded, timeout=self.record_timeout, what=f"workspace {number} ({name})")
        except AssertionError as error:
            raise AssertionError(f"{error}; the database holds {self.session.focus_records()}")

    def assertRecent(self, record):
        # The members every version reads, then the writer and what it saw, and the workspace
        # where the desktop says one.
        members = {"bundleIdentifier", "name", "timestamp", "agent", "sight"}
        self.assertIn(set(record) - members, [set(), {"workspace"}, {"workspace", "workspaceName"}])
        self.assertTrue(members <= set(record), record)
        self.assertRegex(record["agent"], r"^[0-9a-f]{32}$")
        self.assertEqual(record["sight"], "watching")
        self.assertIsInstance(record["timestamp"], float)
        now = time.time() - REFERENCE_DATE_OFFSET
        self.assertLess(abs(record["timestamp"] - now), 120,
                        "timestamp must count seconds since 2001-01-01 UTC")

    def assertActivationsShiftTheRecords(self, activate, first, applications):
        """With `first` ((app id, record)) recorded as in front: for each application in turn,
        `activate(application)` makes it current-app and shifts the one before into
        previous-app, with timestamps in order."""
        previous = first
        for application in applications:
            with self.subTest(activated=application[0], previous=previous[0]):
                activate(application)
                records = self.wait_records(application[1], previous[1])
                self.assertRecent(records["current-app"])
                self.assertRecent(records["previous-app"])
                self.assertGreaterEqual(records["current-app"]["timestamp"],
                                        records["previous-app"]["timestamp"])
            previous = application
        self.assertAgentRuns()

    def assertLinksFollowTheApplicationInFront(self, steps):
        """For each (activate, record, application name): runs `activate`, waits until the
        agent records `record`, and opens a link with `corvane`, which must start the browser
        whose `apps` rule names that application ("<name>-browser", lower case)."""
        launches = self.session.root / "launches"
        launches.mkdir()
        bin_dir = self.session.root / "browsers"
        bin_dir.mkdir()
        names = sorted({name for _, _, name in steps})
        config = ""
        for name in names:
            browser = f"{name.lower()}-browser"
            install_recording_browser(self.session.data_dir / "applications", bin_dir, browser)
            config += f'[[browsers]]\nname = "{browser}"\napps = ["{name}"]\n\n'
        for path in (launches, bin_dir, self.session.data_dir):
            self.session.give_to_user(path)
        self.session.write_config(config)

        expected = []
        for activate, record, name in steps:
            activate()
            self.wait_records(record)
            link = f"https://example.org/from-{name.lower()}"
            corvane = self.session.start([binary("corvane"), link],
                                         CORVANE_TEST_LAUNCHES=str(launches))
            self.assertEqual(corvane.wait(timeout=20), 0, self.stderr_of(corvane))
            expected.append([f"{name.lower()}-browser", link])
        self.assertEqual([launch[:2] for launch in recorded_launches(launches, len(expected))],
                         expected)


class TruthCase(AgentCase):
    """Links routed by Corvane while the agent's way of seeing focus comes and goes: each goes
    by the application truly in front, or, while that is unknown, by the next rule (the
    default browser, "next-browser"), never by an application that was in front before."""

    def prepare_routes(self, names):
        """A browser "<name>-browser" claiming each application by its name, and
        "next-browser" as the default."""
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        bin_dir = self.session.root / "browsers"
        bin_dir.mkdir()
        config = ""
        for browser, rule in [(f"{name.lower()}-browser", f'apps = ["{name}"]') for name in names] \
                + [("next-browser", "default = true")]:
            install_recording_browser(self.session.data_dir / "applications", bin_dir, browser)
            config += f'[[browsers]]\nname = "{browser}"\n{rule}\n\n'
        for path in (self.launches, bin_dir, self.session.data_dir):
            self.session.give_to_user(path)
        self.session.write_config(config)
        self.links = 0

    def routed_to(self):
        """Opens a link with `corvane` as the desktop would; the browser that got it."""
        self.links += 1
        link = f"https://example.org/link-{self.links}"
        corvane = self.session.start([binary("corvane"), link],
                                     CORVANE_TEST_LAUNCHES=str(self.launches))
        self.assertEqual(corvane.wait(timeout=30), 0, self.stderr_of(corvane))
        launch = recorded_launches(self.launches, self.links)[-1]
        self.assertEqual(launch[1], link)
        return launch[0]

    def assertRoutedTo(self, browser, why):
        self.assertEqual(self.routed_to(), browser, f"{why}; records: "
                         f"{self.session.focus_records()}; log: {self.session.log_tail()}")

    def assertRestartLeavesNoOldApplication(self, first, second, restart, compositor):
        """`first` in front, then the compositor restarted by `restart`: nothing is in front of
        the new one until `second` is opened, and the same agent goes on watching."""
        self.open(first)
        agent = self.start_agent()
        self.wait_records(first[1])
        self.assertRoutedTo("alpha-browser", "Alpha in front")
        restart()
        self.assertRoutedTo("next-browser", f"nothing in front of the new {compositor}")
        self.open(second)
        self.wait_records(second[1])
        self.assertRoutedTo("beta-browser", f"Beta in front of the restarted {compositor}")
        self.assertIsNone(agent.poll())

    def assertKillingTheAgentLeavesNoOldApplication(self, first, second):
        """`second` recorded in front, the agent killed, then `first` brought to the front:
        Corvane starts an agent and waits for its first report, so the link goes by `first`,
        never by the record the killed agent left."""
        first_window = self.open(first)
        self.open(second)
        agent = self.start_agent()
        self.wait_records(second[1])
        agent.send_signal(signal.SIGKILL)
        agent.wait(timeout=10)
        self.session.activate(first_window)
        self.assertRoutedTo("alpha-browser", "Alpha in front after the agent was killed")
