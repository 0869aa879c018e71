"""corvane-agent on a GNOME Shell session: a real headless GNOME Shell (43 on Debian 12, 48 on
Debian 13, each with its form of Corvane's focus extension) reporting over a private session
bus, native Wayland windows, and a real preferences database."""

import unittest

from agent_case import AgentCase, TruthCase
from gnome import (EXTENSION_UUID, FOCUS_INTERFACE, FOCUS_NAME, FOCUS_PATH, SHELL_NAME,
                   missing_programs, start_gnome_session)
from session import agent_is_listening, binary, stop_process, wait_for

# (window app id, recorded identity): one application whose desktop file id is its app id, one
# claimed by its entry's StartupWMClass, and one without any entry (the Shell calls it
# window-backed), recorded under its app id.
ALPHA = ("org.example.Alpha", ("org.example.Alpha", "Alpha"))
BETA = ("BetaWin", ("beta", "Beta"))
GAMMA = ("gamma-app", ("gamma-app", "gamma-app"))
DELTA_APP_ID = "org.example.Delta"  # its entry appears while the Shell runs
ENTRIES = (dict(desktop_id="org.example.Alpha", name="Alpha"),
           dict(desktop_id="beta", name="Beta", system=True, StartupWMClass="BetaWin"))


class GnomeAgentCase(AgentCase):
    """A GNOME Shell session whose desktop entries name Alpha and Beta; Corvane's extension is
    enabled from the start unless the class says otherwise."""

    extension = True

    @classmethod
    def setUpClass(cls):
        missing = missing_programs()
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)}")

    def setUp(self):
        self.session = start_gnome_session(extension=self.extension, entries=ENTRIES)
        self.addCleanup(self.session.stop)

    # --- helpers -------------------------------------------------------------------------

    record_timeout = 15.0

    def open(self, application):
        app_id, _ = application
        return self.session.open_window(app_id)

    def assertNoApplicationRecorded(self):
        """The records say that the agent cannot see focus; they name no application."""
        for key, record in self.session.focus_records().items():
            self.assertEqual((record["bundleIdentifier"], record["name"], record["sight"]),
                             ("", "", "unseen"), key)

    def wait_for_extension_request(self):
        """Waits until the agent has said on its error output which extension to enable."""
        wait_for(lambda: (EXTENSION_UUID in self.stderr_of(self.agent)
                          or self.agent.poll() is not None),
                 timeout=20, what=f"the agent to ask for {EXTENSION_UUID}")
        self.assertAgentRuns()


class GnomeFocusExtensionTest(GnomeAgentCase):
    """What Corvane's extension itself tells, without the agent."""

    # (window app id, appId the extension reports): the desktop file id the Shell matched by
    # the app id, by StartupWMClass, and none for a window-backed application.
    REPORTS = ((ALPHA[0], "org.example.Alpha.desktop"), (BETA[0], "beta.desktop"),
               (GAMMA[0], ""))

    def test_name_is_owned_by_the_shell_connection(self):
        self.assertIsNotNone(self.session.name_owner(SHELL_NAME))
        self.assertEqual(self.session.name_owner(FOCUS_NAME),
                         self.session.name_owner(SHELL_NAME))
        self.session.disable_extension()  # waits for the name to go
        self.session.enable_extension()
        self.assertEqual(self.session.name_owner(FOCUS_NAME),
                         self.session.name_owner(SHELL_NAME))

    def test_get_focus_and_focus_changed_name_the_focused_window(self):
        self.assertEqual(self.session.focus_reported(), ("", "", "", 0), "nothing focused")
        windows = {app_id: self.session.open_window(app_id) for app_id, _ in self.REPORTS}
        monitor = self.session.start(["gdbus", "monitor", "--session", "--dest", FOCUS_NAME])
        wait_for(lambda: "is owned by" in self.session.output_of(monitor),
                 what="gdbus monitor to follow the extension")
        expected_signals = []
        for app_id, reported in self.REPORTS:
            with self.subTest(app_id=app_id):
                self.session.activate(windows[app_id])
                expected = (reported, app_id, app_id, windows[app_id].pid)
                self.assertEqual(self.session.focus_reported(), expected)
                expected_signals.append(
                    f"{FOCUS_PATH}: {FOCUS_INTERFACE}.FocusChanged ('{reported}', '{app_id}', "
                    f"'{app_id}', uint32 {windows[app_id].pid})")
                wait_for(lambda: expected_signals == self.focus_signals(monitor),
                         what=f"FocusChanged for {app_id}")

    def focus_signals(self, monitor):
        return [line for line in self.session.output_of(monitor).splitlines()
                if ".FocusChanged " in line]


class GnomeAgentTest(GnomeAgentCase):

    def test_activations_record_current_and_previous_application(self):
        windows = {app: self.open(app) for app in (ALPHA, BETA, GAMMA)}
        self.start_agent()
        # The Shell focuses a window as it maps: the last one opened is in front at the start.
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
        self.assertNotIn(EXTENSION_UUID, self.stderr_of(self.agent),
                         "nothing to ask for while the extension runs")

    def test_window_mapped_while_running_is_recorded(self):
        self.open(ALPHA)
        self.start_agent()
        self.wait_records(ALPHA[1])
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])

    def test_closing_the_window_in_front_records_the_one_the_shell_focuses_next(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.wait_records(BETA[1])
        self.session.activate(alpha)
        self.wait_records(ALPHA[1], BETA[1])
        self.session.activate(beta)
        self.wait_records(BETA[1], ALPHA[1])
        # The focus passes through no window before the Shell gives it to the next one; only
        # the latter is an application in front.
        stop_process(beta.process)
        self.wait_records(ALPHA[1], BETA[1])
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])
        self.assertAgentRuns()

    def test_entry_installed_while_running_names_the_window(self):
        delta = self.session.open_window(DELTA_APP_ID)
        beta = self.open(BETA)
        self.start_agent()
        self.wait_records(BETA[1])
        self.session.activate(delta)
        self.wait_records((DELTA_APP_ID, DELTA_APP_ID), BETA[1])

        # The Shell matches the window to the entry once it has read it; the agent has to
        # find the entry too, installed after its start.
        self.session.add_desktop_entry(DELTA_APP_ID, "Delta")
        wait_for(lambda: self.session.focus_reported()[0] == f"{DELTA_APP_ID}.desktop",
                 what="the Shell to match the window to its new entry")
        self.session.activate(beta)
        self.wait_records(BETA[1], (DELTA_APP_ID, DELTA_APP_ID))
        self.session.activate(delta)
        self.wait_records((DELTA_APP_ID, "Delta"), BETA[1])

    def test_extension_turned_off_and_on_again_is_followed(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.wait_records(BETA[1])
        self.session.disable_extension()
        self.session.activate(alpha)
        self.session.enable_extension()
        # Back, the extension's answer to GetFocus names the window in front.
        self.wait_records(ALPHA[1])
        self.session.activate(beta)
        self.wait_records(BETA[1], ALPHA[1])
        self.assertAgentRuns()

    def test_focus_signal_from_another_connection_changes_nothing(self):
        alpha = self.open(ALPHA)
        self.open(BETA)  # in front
        self.start_agent()
        self.wait_records(BETA[1])
        self.session.activate(alpha)
        self.wait_records(ALPHA[1], BETA[1])
        self.assertEqual(self.session.name_owner(FOCUS_NAME),
                         self.session.name_owner(SHELL_NAME))

        # The extension's signal, naming Gamma and then Beta, from gdbus's own connection.
        for app_id, wm_class in (("", GAMMA[0]), ("beta.desktop", BETA[0])):
            self.session.gdbus("emit", "--session", "--object-path", FOCUS_PATH, "--signal",
                               f"{FOCUS_INTERFACE}.FocusChanged", f"'{app_id}'",
                               f"'{wm_class}'", f"'{wm_class}'", "uint32 0")

        # Sent after the forgeries, the Shell's next report shifts Alpha, not a forged
        # application, into previous-app.
        self.open(GAMMA)
        self.wait_records(GAMMA[1], ALPHA[1])
        self.assertAgentRuns()


class GnomeWorkspaceTest(GnomeAgentCase):
    """The extension reports the Shell's workspace in front with the windows, and each switch."""

    def test_the_workspace_in_front_is_in_the_record(self):
        self.open(ALPHA)
        self.start_agent()
        self.wait_records(ALPHA[1])
        self.wait_workspace(1, "Workspace 1")
        # GNOME keeps an empty workspace after the last one in use: a switch there alone, with
        # no window to activate, is in the record too.
        reply = self.session.helper_call("SwitchWorkspace", "1")
        self.assertEqual(reply.stdout.strip(), "(true,)")
        self.wait_workspace(2, "Workspace 2")


class GnomeAgentWithoutExtensionTest(GnomeAgentCase):
    """The Shell runs with Corvane's extension installed but turned off."""

    extension = False

    def test_agent_asks_for_the_extension_and_records_once_it_appears(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.wait_for_extension_request()
        self.session.activate(alpha)
        self.session.activate(beta)  # in front again
        self.assertNoApplicationRecorded()

        self.session.enable_extension()
        # The first record is the window in front when the extension appeared: no application
        # was written before it, or Alpha would be previous-app.
        records = self.wait_records(BETA[1], ("", ""))
        self.assertRecent(records["current-app"])
        self.session.activate(alpha)
        self.wait_records(ALPHA[1], BETA[1])

        self.assertAgentRuns()
        self.assertEqual(self.stderr_of(self.agent).count(EXTENSION_UUID), 1,
                         "the agent names the extension to enable once")

    def test_impostor_owning_the_extension_name_is_refused(self):
        self.open(ALPHA)
        self.open(BETA)  # in front
        self.start_agent()
        self.wait_for_extension_request()

        # Named by its desktop file id, then as a window-backed application: either one,
        # accepted, would leave a record.
        impostor = self.session.start_impostor("org.example.Alpha.desktop:org.example.Alpha",
                                               f":{GAMMA[0]}")
        self.assertNotEqual(self.session.name_owner(FOCUS_NAME),
                            self.session.name_owner(SHELL_NAME))
        wait_for(lambda: "emitted 20\n" in self.session.output_of(impostor),
                 what="the impostor to send its signals")
        self.assertNoApplicationRecorded()
        stop_process(impostor)
        wait_for(lambda: self.session.name_owner(FOCUS_NAME) is None,
                 what=f"the impostor to release {FOCUS_NAME}")

        # Everything the impostor sent reached the agent before the real extension's name: a
        # forged record would now be previous-app.
        self.session.enable_extension()
        self.wait_records(BETA[1], ("", ""))
        self.assertAgentRuns()


class GnomeAgentRoutingTest(GnomeAgentCase):
    """The agent's records feeding Corvane's application rules on a GNOME Shell session."""

    def test_link_opens_in_the_browser_claiming_the_application_in_front(self):
        alpha, beta = self.open(ALPHA), self.open(BETA)
        self.start_agent()
        self.assertLinksFollowTheApplicationInFront([
            (lambda: self.session.activate(beta), BETA[1], "Beta"),
            (lambda: self.session.activate(alpha), ALPHA[1], "Alpha"),
        ])


class GnomeTruthTest(TruthCase, GnomeAgentCase):
    """Each link goes by the application truly in front or, while it is unknown, by the next
    rule; never by one that was in front before the Shell, the extension or the agent went
    away."""

    def setUp(self):
        super().setUp()
        self.prepare_routes(["Alpha", "Beta"])

    def test_disable_the_extension(self):
        alpha = self.open(ALPHA)
        self.open(BETA)  # in front
        self.start_agent()
        self.wait_records(BETA[1])
        self.assertRoutedTo("beta-browser", "Beta in front")
        self.session.disable_extension()
        self.session.activate(alpha)
        self.assertRoutedTo("next-browser", "Alpha in front, unseen without the extension")
        self.session.enable_extension()
        self.wait_records(ALPHA[1])
        self.assertRoutedTo("alpha-browser", "Alpha in front, the extension back")

    def test_kill_the_agent(self):
        self.assertKillingTheAgentLeavesNoOldApplication(ALPHA, BETA)

    def test_restart_the_shell(self):
        self.assertRestartLeavesNoOldApplication(ALPHA, BETA, self.session.restart_shell, "Shell")

    def test_start_the_agent_before_the_shell(self):
        self.session.stop_shell()
        agent = self.session.start([binary("corvane-agent")])
        self.agent = agent
        wait_for(lambda: agent_is_listening(agent.pid) or agent.poll() is not None,
                 what="the agent to start")
        self.assertAgentRuns()
        self.assertRoutedTo("next-browser", "no Shell yet")
        self.session._start_shell()
        self.open(ALPHA)
        self.wait_records(ALPHA[1])
        self.assertRoutedTo("alpha-browser", "Alpha in front of the Shell started late")
        self.assertAgentRuns()
        self.assertNotIn(EXTENSION_UUID, self.stderr_of(agent),
                         "the extension is enabled: the agent must not ask for it")


if __name__ == "__main__":
    unittest.main()
