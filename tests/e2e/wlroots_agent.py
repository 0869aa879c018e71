"""The agent's end-to-end cases on a wlroots compositor, following native Wayland windows through
the foreign-toplevel protocol and writing the real preferences database: written once, run on
Sway (test_agent_sway.py) and on labwc (test_agent_labwc.py). A session here offers
open_window, focus, title, focused_app_id, type_keys, stop_servers and start_again."""

import signal

from session import stop_process, wait_for


class WlrootsAgentCase:
    """Sets up `session_class` with desktop entries for Alpha, Beta and Gamma."""

    session_class = None

    def setUp(self):
        self.session = self.session_class()
        self.addCleanup(self.session.stop)
        # Claimed by StartupWMClass, by the whole desktop id, and by the id's last part.
        self.session.add_desktop_entry("org.example.Alpha", "Alpha", StartupWMClass="AlphaWin")
        self.session.add_desktop_entry("org.example.Beta", "Beta", system=True)
        self.session.add_desktop_entry("org.example.Gamma", "Gamma")


class AgentTests:
    """Following the window in front; `self.session` is a wlroots session (sway.py, labwc.py)."""

    def test_each_activation_records_the_application_by_its_app_id(self):
        cases = [  # app_id, the record it must give
            ("AlphaWin", ("org.example.Alpha", "Alpha")),   # StartupWMClass
            ("org.example.beta", ("org.example.Beta", "Beta")),  # desktop id, any case
            ("gamma", ("org.example.Gamma", "Gamma")),      # last part of a reverse-DNS id
            ("delta-tool", ("delta-tool", "delta-tool")),   # no entry: the app id itself
        ]
        for app_id, _ in cases:
            self.session.open_window(app_id)
        self.start_agent()
        previous = "any"
        for app_id, expected in cases + cases[:1]:
            with self.subTest(app_id=app_id):
                self.session.focus(app_id)
                records = self.wait_records(expected, previous)
                self.assertGreaterEqual(records["current-app"]["timestamp"],
                                        records.get("previous-app", {"timestamp": 0})["timestamp"])
                previous = expected

    def test_the_window_in_front_at_start_is_recorded(self):
        self.session.open_window("AlphaWin")
        self.session.open_window("gamma")
        self.session.focus("gamma")
        self.start_agent()
        records = self.wait_records(("org.example.Gamma", "Gamma"))
        self.assertNotIn("previous-app", records)

    def test_changes_to_the_window_in_front_are_no_activation(self):
        self.session.open_window("AlphaWin")
        # Sets its title to each line typed into it: every title is a batch of changes to the
        # focused toplevel, closed by "done", that leaves it activated.
        self.session.open_window("gamma", "sh", "-c",
                                 'while read -r line; do printf "\\033]2;%s\\007" "$line"; done')
        self.session.focus("AlphaWin")
        self.start_agent()
        self.wait_records(("org.example.Alpha", "Alpha"))
        self.session.focus("gamma")
        gamma = self.wait_records(("org.example.Gamma", "Gamma"),
                                  ("org.example.Alpha", "Alpha"))["current-app"]
        # One wtype call: a new virtual keyboard now and then loses its first key.
        self.session.type_keys("first\nsecond\n")
        wait_for(lambda: self.session.title("gamma") == "second", what="the new title")
        self.session.focus("gamma")  # already focused: the compositor changes nothing

        self.session.focus("AlphaWin")
        records = self.wait_records(("org.example.Alpha", "Alpha"), ("org.example.Gamma", "Gamma"))
        self.assertEqual(records["previous-app"], gamma,
                         "a title change or a repeated focus request was taken for an activation")

    def test_a_closed_window_and_the_compositor_going_away(self):
        alpha = self.session.open_window("AlphaWin")
        self.session.open_window("gamma")
        agent = self.start_agent()
        self.session.focus("AlphaWin")
        self.wait_records(("org.example.Alpha", "Alpha"))
        # Closing the focused window hands the focus to the other one.
        stop_process(alpha)
        self.wait_records(("org.example.Gamma", "Gamma"), ("org.example.Alpha", "Alpha"))
        self.assertIsNone(agent.poll())

        self.session.stop_servers()
        # It waits a while for a restarted compositor, then ends and frees its lock.
        self.assertEqual(agent.wait(timeout=40), 1)
        self.assertIn("corvane-agent: lost", agent.stderr_path.read_text())
        self.assertEqual(self.session.focus_records()["current-app"]["sight"], "unseen")

    def test_stop_request_ends_the_agent_cleanly(self):
        self.session.open_window("AlphaWin")
        agent = self.start_agent()
        self.wait_records(("org.example.Alpha", "Alpha"))
        self.assertEqual(stop_process(agent), 0)
        self.assertEqual(agent.stderr_path.read_text(), "")


class RoutingTests:
    """The agent's records feeding Corvane's application rules on a Wayland session."""

    def test_link_opens_in_the_browser_claiming_the_application_in_front(self):
        self.session.open_window("AlphaWin")
        self.session.open_window("gamma")
        self.start_agent()
        self.assertLinksFollowTheApplicationInFront([
            (lambda: self.session.focus("gamma"), ("org.example.Gamma", "Gamma"), "Gamma"),
            (lambda: self.session.focus("AlphaWin"), ("org.example.Alpha", "Alpha"), "Alpha"),
        ])


class TruthTests:
    """Each link goes by the application truly in front or, while it is unknown, by the next
    rule; never by one that was in front before the compositor or the agent went away."""

    GAMMA = ("org.example.Gamma", "Gamma")
    ALPHA = ("org.example.Alpha", "Alpha")

    def setUp(self):
        super().setUp()
        self.prepare_routes(["Alpha", "Gamma"])

    def restart_compositor(self):
        self.session.stop_servers()
        self.session.start_again()

    def test_restart_the_compositor(self):
        self.session.open_window("AlphaWin")
        agent = self.start_agent()
        self.wait_records(self.ALPHA)
        self.assertRoutedTo("alpha-browser", "Alpha in front")
        self.restart_compositor()
        self.assertRoutedTo("next-browser", "nothing in front of the new compositor")
        self.session.open_window("gamma")
        self.session.focus("gamma")
        self.wait_records(self.GAMMA)
        self.assertRoutedTo("gamma-browser", "Gamma in front of the restarted compositor")
        self.assertIsNone(agent.poll(), "the agent watches the restarted compositor")

    def test_kill_the_agent(self):
        self.session.open_window("AlphaWin")
        self.session.open_window("gamma")
        self.session.focus("AlphaWin")
        agent = self.start_agent()
        self.wait_records(self.ALPHA)
        agent.send_signal(signal.SIGKILL)
        agent.wait(timeout=10)
        self.session.focus("gamma")
        # Corvane starts an agent and waits for its first report: Gamma, not the old record.
        self.assertRoutedTo("gamma-browser", "Gamma in front after the agent was killed")

    def test_start_the_agent_before_the_compositor(self):
        display = self.session.wayland_display
        self.session.stop_servers()
        agent = self.start_agent(WAYLAND_DISPLAY=display)
        self.assertRoutedTo("next-browser", "no compositor yet")
        self.session.start_again()
        self.assertEqual(self.session.wayland_display, display)
        self.session.open_window("gamma")
        self.session.focus("gamma")
        self.wait_records(self.GAMMA)
        self.assertRoutedTo("gamma-browser", "Gamma in front of the compositor started late")
        self.assertIsNone(agent.poll())
