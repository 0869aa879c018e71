"""corvane-agent on a wlroots compositor (Sway, headless), following native Wayland windows
through the foreign-toplevel protocol and writing the real preferences database."""

import shutil
import unittest

from agent_case import AgentCase
from session import stop_process, wait_for

HAVE_SWAY = all(shutil.which(tool) for tool in ("sway", "foot", "swaymsg"))
if HAVE_SWAY:
    from sway import SwaySession


@unittest.skipUnless(HAVE_SWAY, "sway and foot are not installed")
class SwayAgentCase(AgentCase):
    def setUp(self):
        self.session = SwaySession()
        self.addCleanup(self.session.stop)
        # Claimed by StartupWMClass, by the whole desktop id, and by the id's last part.
        self.session.add_desktop_entry("org.example.Alpha", "Alpha", StartupWMClass="AlphaWin")
        self.session.add_desktop_entry("org.example.Beta", "Beta", system=True)
        self.session.add_desktop_entry("org.example.Gamma", "Gamma")


class SwayAgentTest(SwayAgentCase):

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
        wait_for(lambda: self.session.view("gamma")["name"] == "second", what="the new title")
        self.session.focus("gamma")  # already focused: Sway changes nothing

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
        self.assertEqual(agent.wait(timeout=20), 1)
        self.assertIn("corvane-agent: lost", agent.stderr_path.read_text())

    def test_stop_request_ends_the_agent_cleanly(self):
        self.session.open_window("AlphaWin")
        agent = self.start_agent()
        self.wait_records(("org.example.Alpha", "Alpha"))
        self.assertEqual(stop_process(agent), 0)
        self.assertEqual(agent.stderr_path.read_text(), "")


class SwayRoutingTest(SwayAgentCase):
    """The agent's records feeding Corvane's application rules on a Wayland session."""

    def test_link_opens_in_the_browser_claiming_the_application_in_front(self):
        self.session.open_window("AlphaWin")
        self.session.open_window("gamma")
        self.start_agent()
        self.assertLinksFollowTheApplicationInFront([
            (lambda: self.session.focus("gamma"), ("org.example.Gamma", "Gamma"), "Gamma"),
            (lambda: self.session.focus("AlphaWin"), ("org.example.Alpha", "Alpha"), "Alpha"),
        ])


if __name__ == "__main__":
    unittest.main()
