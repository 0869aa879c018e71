"""corvane-agent on a KDE Plasma session: a real KWin on a virtual output, the agent's KWin script
reporting activations over a private session bus, and a real preferences database."""

import unittest

from agent_case import AgentCase, TruthCase, identity
from kwin import FOCUS_SCRIPT_NAME, KWIN_NAME, missing_programs, start_kwin_session
from session import agent_is_listening, binary, stop_process, wait_for

AGENT_NAME = "org.corvane.agent"
AGENT_PATH = "/org/corvane/agent"
AGENT_INTERFACE = "org.corvane.agent.KWin"

# (window app id, recorded identity): one application named by its desktop file id, one by the
# entry's StartupWMClass, one without any entry, recorded under its app id.
ALPHA = ("org.example.Alpha", ("org.example.Alpha", "Alpha"))
BETA = ("BetaWin", ("beta", "Beta"))
GAMMA = ("gamma-app", ("gamma-app", "gamma-app"))

# A script of the same name left behind by an agent that did not unload it: it reports nothing.
STALE_SCRIPT = "// An earlier agent's focus script, which reports nowhere.\n"


class KWinAgentCase(AgentCase):
    """A KWin session whose desktop entries name Alpha and Beta."""

    @classmethod
    def setUpClass(cls):
        missing = missing_programs()
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)}")

    def setUp(self):
        self.session = start_kwin_session()
        self.addCleanup(self.session.stop)
        self.session.add_desktop_entry("org.example.Alpha", "Alpha")
        self.session.add_desktop_entry("beta", "Beta", system=True, StartupWMClass="BetaWin")

    # --- helpers -------------------------------------------------------------------------

    record_timeout = 15.0

    def open(self, application):
        app_id, _ = application
        return self.session.open_window(app_id)

    def agent_ready(self, agent):
        """Ready once it owns its bus name, where KWin's script reports."""
        return self.session.name_owner(AGENT_NAME) is not None


class KWinAgentTest(KWinAgentCase):

    def test_activations_record_current_and_previous_application(self):
        windows = {app: self.open(app) for app in (ALPHA, BETA, GAMMA)}
        self.start_agent()
        # KWin activates a window as it maps: the last one opened is in front at the start.
        self.wait_records(GAMMA[1])

        self.assertActivationsShiftTheRecords(lambda app: self.session.activate(windows[app]),
                                              GAMMA, (ALPHA, BETA, GAMMA, BETA, ALPHA))

    def test_window_in_front_at_start_is_the_only_record(self):
        self.open(ALPHA)
        self.open(BETA)  # in front
        self.start_agent()
        records = self.wait_records(BETA[1])
        self.assertNotIn("previous-app", records)
        self.assertRecent(records["current-app"])

    def test_window_mapped_while_running_is_recorded(self):
        self.open(ALPHA)
        self.start_agent()
        self.wait_records(ALPHA[1])
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])

    def test_closing_the_window_in_front_records_the_one_kwin_activates_next(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        agent = self.start_agent()
        self.session.activate(alpha)
        self.session.activate(beta)
        self.wait_records(BETA[1], ALPHA[1])
        # KWin passes through "no active window" before it activates the next in its focus
        # chain; only the latter is an application in front.
        stop_process(beta.process)
        self.wait_records(ALPHA[1], BETA[1])
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])
        self.assertIsNone(agent.poll(), self.stderr_of(agent))

    def test_script_is_loaded_while_running_and_unloaded_after_sigterm(self):
        self.assertFalse(self.session.script_loaded())
        agent = self.start_agent()
        wait_for(self.session.script_loaded, what=f"KWin to load {FOCUS_SCRIPT_NAME}")
        self.assertEqual(stop_process(agent), 0, "SIGTERM ends the agent cleanly")
        self.assertFalse(self.session.script_loaded(),
                         "the agent unloads its script before it exits")

    def test_script_left_loaded_by_an_earlier_agent_is_replaced(self):
        stale = self.session.root / "stale-focus.js"
        stale.write_text(STALE_SCRIPT)
        self.session.give_to_user(stale)
        self.session.load_script(stale, FOCUS_SCRIPT_NAME)
        alpha = self.open(ALPHA)
        self.open(BETA)
        agent = self.start_agent()
        self.wait_records(BETA[1])
        self.session.activate(alpha)
        self.wait_records(ALPHA[1], BETA[1])
        self.assertIsNone(agent.poll())

    def test_restarted_kwin_gets_the_script_again(self):
        self.open(ALPHA)
        agent = self.start_agent()
        wait_for(self.session.script_loaded, what=f"KWin to load {FOCUS_SCRIPT_NAME}")
        self.wait_records(ALPHA[1])

        self.session.restart_kwin()  # its windows end with it
        wait_for(self.session.script_loaded, timeout=20,
                 what=f"the restarted KWin to get {FOCUS_SCRIPT_NAME}")
        self.assertIsNone(agent.poll(), self.stderr_of(agent))
        beta = self.open(BETA)
        # What was in front before the restart is not carried over: while KWin was gone the
        # agent recorded that it could not see (a record naming nothing).
        self.wait_records(BETA[1], ("", ""))
        self.assertEqual(self.session.focus_records()["previous-app"]["why"], "KWin is not running")
        self.open(GAMMA)
        self.wait_records(GAMMA[1], BETA[1])
        self.session.activate(beta)
        self.wait_records(BETA[1], GAMMA[1])

    def test_report_from_another_connection_changes_nothing(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA[1], BETA[1])
        owner = self.session.name_owner(AGENT_NAME)
        self.assertIsNotNone(owner)
        self.assertNotEqual(owner, self.session.name_owner(KWIN_NAME))

        # The same call KWin's script makes, naming Beta, from gdbus's own connection. The
        # reply (an error, or none) is the agent's choice; the records are what count.
        self.session.call(AGENT_NAME, AGENT_PATH, f"{AGENT_INTERFACE}.WindowActivated",
                          f"'{BETA[0]}'", f"'{BETA[0]}'", "'gjs-console'", f"'{beta.pid}'",
                          check=False)
        self.assertEqual(identity(self.session.focus_records().get("current-app")), ALPHA[1])

        # An activation KWin reports afterwards shifts Alpha, not Beta, into previous-app.
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])


class KWinWorkspaceTest(KWinAgentCase):
    """The script reports KWin's virtual desktop in front with the windows, and each switch."""

    def test_the_virtual_desktop_in_front_is_in_the_record(self):
        self.session.call(KWIN_NAME, "/VirtualDesktopManager",
                          "org.kde.KWin.VirtualDesktopManager.createDesktop", "1", "Work")
        self.open(ALPHA)
        self.start_agent()
        self.wait_records(ALPHA[1])
        self.wait_workspace(1, "Desktop 1")
        # A switch alone, with no window activated on the new desktop, is in the record too.
        self.session.call(KWIN_NAME, "/KWin", "org.kde.KWin.setCurrentDesktop", "2")
        self.wait_workspace(2, "Work")


class KWinAgentRoutingTest(KWinAgentCase):
    """The agent's records feeding Corvane's application rules on a KWin session."""

    def test_link_opens_in_the_browser_claiming_the_application_in_front(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.assertLinksFollowTheApplicationInFront([
            (lambda: self.session.activate(beta), BETA[1], "Beta"),
            (lambda: self.session.activate(alpha), ALPHA[1], "Alpha"),
        ])


class KWinTruthTest(TruthCase, KWinAgentCase):
    """Each link goes by the application truly in front or, while it is unknown, by the next
    rule; never by one that was in front before KWin or the agent went away."""

    def setUp(self):
        super().setUp()
        self.prepare_routes(["Alpha", "Beta"])

    def test_restart_kwin(self):
        self.assertRestartLeavesNoOldApplication(ALPHA, BETA, self.session.restart_kwin, "KWin")

    def test_kill_the_agent(self):
        self.assertKillingTheAgentLeavesNoOldApplication(ALPHA, BETA)

    def test_start_the_agent_before_kwin_without_a_desktop_name(self):
        stop_process(self.session.kwin, timeout=15)
        self.session.kwin = None
        wait_for(lambda: self.session.name_owner(KWIN_NAME) is None, what=f"{KWIN_NAME} to go")
        # A login whose autostart runs early, and a session that does not name its desktop.
        agent = self.session.start([binary("corvane-agent")], XDG_CURRENT_DESKTOP=None)
        self.agent = agent
        wait_for(lambda: agent_is_listening(agent.pid) or agent.poll() is not None,
                 what="the agent to start")
        self.assertIsNone(agent.poll(), self.stderr_of(agent))
        self.assertRoutedTo("next-browser", "no KWin yet")
        self.session._start_kwin()
        self.open(BETA)
        self.wait_records(BETA[1])
        self.assertRoutedTo("beta-browser", "Beta in front of KWin started late")
        self.assertIsNone(agent.poll())


if __name__ == "__main__":
    unittest.main()
