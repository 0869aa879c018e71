"""corvane-agent under a real X server and window manager, writing a real preferences database."""

import json
import os
import subprocess
import time
import unittest

import signal

from agent_case import AgentCase, TruthCase
from desktop import install_recording_browser
from xsession import agent_is_listening, binary, start_x_session, stop_process, wait_for

ALPHA = ("org.example.Alpha", "Alpha")
BETA = ("beta", "Beta")
# A window without a desktop entry, recorded by its class.
GAMMA = ("GammaWin", "GammaWin")


class AgentSessionCase(AgentCase):
    """An X session with two fake applications, Alpha and Beta."""

    def setUp(self):
        self.session = start_x_session()
        self.addCleanup(self.session.stop)
        # Alpha is claimed by its StartupWMClass, Beta by its _GTK_APPLICATION_ID.
        self.session.add_desktop_entry("org.example.Alpha", "Alpha", StartupWMClass="AlphaWin")
        self.session.add_desktop_entry("beta", "Beta", system=True)

    # --- helpers -------------------------------------------------------------------------

    def open_alpha(self):
        return self.session.open_window(instance="alphawin", klass="AlphaWin")

    def open_beta(self):
        return self.session.open_window(instance="betabin", klass="BetaBin", gtk_id="beta")


class AgentTest(AgentSessionCase):

    def test_switching_records_current_and_previous_application(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        self.start_agent()

        self.session.activate(alpha)
        self.wait_records(ALPHA)
        self.session.activate(beta)
        records = self.wait_records(BETA, ALPHA)
        self.assertRecent(records["current-app"])
        self.assertRecent(records["previous-app"])
        self.assertGreaterEqual(records["current-app"]["timestamp"],
                                records["previous-app"]["timestamp"])

        self.session.activate(alpha)
        records = self.wait_records(ALPHA, BETA)
        self.assertGreaterEqual(records["current-app"]["timestamp"],
                                records["previous-app"]["timestamp"])

    def test_records_are_compact_json_data(self):
        alpha = self.open_alpha()
        self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA)
        kind, raw = self.session.shared_rows()["current-app"]
        self.assertEqual(kind, "data")
        # No space between members: only the names have any ("desktop 1").
        self.assertEqual(raw, json.dumps(json.loads(raw), separators=(",", ":"),
                                         ensure_ascii=False).encode())
        self.assertNotIn(b"\n", raw)

    def test_same_application_twice_fills_both_records(self):
        first, second, beta = self.open_alpha(), self.open_alpha(), self.open_beta()
        self.start_agent()
        self.session.activate(beta)
        self.wait_records(BETA)
        self.session.activate(first)
        self.wait_records(ALPHA, BETA)
        # No comparison with the current record: the second window of Alpha shifts Alpha back.
        self.session.activate(second)
        records = self.wait_records(ALPHA, ALPHA)
        self.assertGreaterEqual(records["current-app"]["timestamp"],
                                records["previous-app"]["timestamp"])

    def test_start_rewrites_only_the_current_record(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        gamma = self.session.open_window(instance="gamma", klass="GammaWin")
        first = self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA)
        self.session.activate(beta)
        self.wait_records(BETA, ALPHA)
        self.assertEqual(stop_process(first), 0, "SIGTERM ends the agent cleanly")
        previous_before = self.session.shared_rows()["previous-app"]
        current_before = self.session.focus_records()["current-app"]

        self.session.activate(gamma)  # frontmost while no agent runs
        self.start_agent()
        records = self.wait_records(("GammaWin", "GammaWin"))
        self.assertGreater(records["current-app"]["timestamp"], current_before["timestamp"])
        self.assertEqual(self.session.shared_rows()["previous-app"], previous_before,
                         "previous-app keeps the earlier run's record until an activation")

        self.session.activate(alpha)
        self.wait_records(ALPHA, ("GammaWin", "GammaWin"))

    def test_nothing_in_front_writes_nothing_until_the_first_activation(self):
        self.assertIsNone(self.session.active_window())
        self.start_agent()
        self.assertEqual(self.session.shared_rows(), {})

        alpha = self.open_alpha()
        self.session.activate(alpha)
        records = self.wait_records(ALPHA)
        self.assertNotIn("previous-app", records)
        self.assertRecent(records["current-app"])

    def test_window_without_desktop_entry_is_named_by_its_class(self):
        beta = self.open_beta()
        gamma = self.session.open_window(instance="gamma", klass="GammaWin")
        anonymous = self.session.open_window()  # no WM_CLASS at all
        self.start_agent()
        self.session.activate(beta)
        self.wait_records(BETA)
        self.session.activate(gamma)
        self.wait_records(("GammaWin", "GammaWin"), BETA)
        self.session.activate(anonymous)
        self.wait_records(("unknown", "unknown"), ("GammaWin", "GammaWin"))

    def test_window_is_matched_through_its_process(self):
        # The X server names the window's process (no _NET_WM_PID), whose executable is the
        # entry's Exec program.
        self.session.add_desktop_entry("org.example.Epsilon", "Epsilon",
                                       exec_line=f"{binary('corvane_fakewindow')} --class Zeta")
        zeta = self.session.open_window(instance="zeta", klass="ZetaWin", no_pid=True)
        beta = self.open_beta()
        self.start_agent()
        self.session.activate(beta)
        self.wait_records(BETA)
        self.session.activate(zeta)
        self.wait_records(("org.example.Epsilon", "Epsilon"), BETA)

    def test_entry_installed_while_running_is_found(self):
        before = self.session.open_window(instance="delta", klass="DeltaWin")
        beta = self.open_beta()
        self.start_agent()
        self.session.activate(before)
        self.wait_records(("DeltaWin", "DeltaWin"))

        self.session.add_desktop_entry("org.example.Delta", "Delta", StartupWMClass="DeltaWin")
        self.session.activate(beta)
        self.wait_records(BETA, ("DeltaWin", "DeltaWin"))
        self.session.activate(before)
        self.wait_records(("org.example.Delta", "Delta"), BETA)

    def test_window_destroyed_on_activation_does_not_stop_the_agent(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        agent = self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA)
        for _ in range(5):
            victim = self.session.open_window(instance="victim", klass="Victim",
                                              destroy_on_focus=True)
            if victim.process.poll() is None:
                self.session.activate(victim, sync=False)
            wait_for(lambda: victim.process.poll() is not None, what="the window to vanish")
        self.assertIsNone(agent.poll(), self.stderr_of(agent))
        self.session.activate(beta)
        self.wait_records(BETA)
        self.session.activate(alpha)
        self.wait_records(ALPHA, BETA)
        self.assertIsNone(agent.poll())

    def test_a_store_that_cannot_be_saved_is_said_once_and_again_when_it_can(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        # A folder where the database file belongs: every write fails, as on a full disk.
        self.session.preferences_path.mkdir(parents=True)
        agent = self.start_agent()
        lock = self.session.runtime_dir / "corvane" / "agent.lock"
        for _ in range(10):
            self.session.activate(alpha)
            self.session.activate(beta)
        wait_for(lambda: lock.read_text().split()[1:] == ["unsaved"],
                 what="the agent to say that its latest record is not saved")
        self.session.preferences_path.rmdir()
        self.session.activate(alpha)
        self.wait_records(ALPHA, BETA)
        wait_for(lambda: lock.read_text().split()[1:] == ["watching"], what="the agent to watch")
        lines = self.stderr_of(agent).splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("Failed to open the preferences database", lines[0])
        self.assertIn("the next failures are not repeated", lines[0])
        self.assertEqual(lines[1], "corvane-agent: the focus records are saved again")

    def test_second_agent_exits_quietly(self):
        alpha = self.open_alpha()
        first = self.start_agent()
        second = self.session.start([binary("corvane-agent")])
        self.assertEqual(second.wait(timeout=20), 0)
        self.assertEqual(self.stderr_of(second), "")
        self.assertIsNone(first.poll())
        # The first one still works.
        self.session.activate(alpha)
        self.wait_records(ALPHA)

    def test_lost_x_server_ends_the_agent(self):
        agent = self.start_agent()
        self.session.kill_server()
        try:
            # The agent waits 15 s for the display to come back before it gives up; a loaded
            # machine adds to that.
            status = agent.wait(timeout=45)
        except subprocess.TimeoutExpired:
            self.fail("the agent kept running after its X server went away; it said: "
                      + self.stderr_of(agent))
        self.assertEqual(status, 1)
        self.assertIn("corvane-agent:", self.stderr_of(agent))


class AgentRoutingTest(AgentSessionCase):
    """The agent's records feeding Corvane's application rules."""

    def test_link_opens_in_the_browser_claiming_the_application_in_front(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        self.start_agent()
        self.assertLinksFollowTheApplicationInFront([
            (lambda: self.session.activate(beta), BETA, "Beta"),
            (lambda: self.session.activate(alpha), ALPHA, "Alpha"),
        ])


class AgentTruthTest(TruthCase, AgentSessionCase):
    """Each link goes by the application truly in front or, while it is unknown, by the next
    rule; never by one that was in front before the X server or the agent went away."""

    def setUp(self):
        super().setUp()
        self.prepare_routes(["Alpha", "Beta"])

    def test_restart_the_x_server(self):
        self.session.activate(self.open_alpha())
        agent = self.start_agent()
        self.wait_records(ALPHA)
        self.assertRoutedTo("alpha-browser", "Alpha in front")
        self.session.stop_servers_and_start_again()
        self.assertRoutedTo("next-browser", "nothing in front of the new X server")
        self.session.activate(self.open_beta())
        self.wait_records(BETA)
        self.assertRoutedTo("beta-browser", "Beta in front on the restarted X server")
        self.assertIsNone(agent.poll(), "the agent watches the restarted X server")

    def test_kill_the_agent(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        self.session.activate(alpha)
        agent = self.start_agent()
        self.wait_records(ALPHA)
        agent.send_signal(signal.SIGKILL)
        agent.wait(timeout=10)
        self.session.activate(beta)
        # Corvane starts an agent and waits for its first report: Beta, not the old record.
        self.assertRoutedTo("beta-browser", "Beta in front after the agent was killed")

    def test_start_the_agent_before_the_x_server(self):
        agents = []

        def start_agent_alone():
            agents.append(self.start_agent())
            self.assertRoutedTo("next-browser", "no X server yet")

        self.session.stop_servers_and_start_again(between=start_agent_alone)
        self.session.activate(self.open_beta())
        self.wait_records(BETA)
        self.assertRoutedTo("beta-browser", "Beta in front of the X server started late")
        self.assertIsNone(agents[0].poll())


class AgentOnWaylandSessionTest(AgentSessionCase):
    """A Wayland session whose compositor offers no route: X11 is there (XWayland), but it
    sees only XWayland windows, so it must not be taken for the truth."""

    def assertNoApplicationRecorded(self):
        """Both records say that the agent cannot see focus, and why; they name nothing."""
        records = self.session.focus_records()
        self.assertEqual(set(records), {"current-app", "previous-app"})
        for record in records.values():
            self.assertEqual((record["bundleIdentifier"], record["name"], record["sight"]),
                             ("", "", "unseen"))
            self.assertIn("offers no way to see which application is in front", record["why"])

    def test_no_route_writes_nothing_and_stays(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        agent = self.session.start(
            [binary("corvane-agent")], XDG_SESSION_TYPE="wayland",
            WAYLAND_DISPLAY="wayland-corvane-none", XDG_CURRENT_DESKTOP="Unknown",
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.session.root}/no-bus")
        wait_for(lambda: agent_is_listening(agent.pid) or agent.poll() is not None,
                 what="the agent to start")
        self.session.activate(alpha)
        self.session.activate(beta)
        # An agent following X would have written within this time (see AgentTest).
        time.sleep(1)
        self.assertIsNone(agent.poll(), "the agent must stay, holding its lock")
        self.assertNoApplicationRecorded()
        stderr = self.stderr_of(agent).splitlines()
        self.assertEqual(len(stderr), 1, stderr)
        self.assertIn("No application is recorded", stderr[0])
        # It holds its lock: Corvane's start of an agent finds one running.
        self.assertEqual(self.session.start([binary("corvane-agent")]).wait(timeout=20), 0)
        self.assertNoApplicationRecorded()
        self.assertEqual(stop_process(agent), 0)
        second = self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA)
        self.assertIsNone(second.poll())


class LastBrowserTest(TruthCase, AgentSessionCase):
    """Alpha and Beta are browsers here: a link goes to the one whose window was in front last,
    as the agent that runs saw it, whatever came in front after it."""

    def setUp(self):
        super().setUp()
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        programs = self.session.root / "programs"
        programs.mkdir()
        unused = self.session.root / "unused-entries"
        unused.mkdir()
        # The entries the agent names the windows by, each starting a program that records it.
        for desktop_id, name, keys, system in [("org.example.Alpha", "Alpha",
                                                {"StartupWMClass": "AlphaWin"}, False),
                                               ("beta", "Beta", {}, True),
                                               ("next-browser", "Next", {}, True)]:
            program = install_recording_browser(unused, programs, desktop_id)
            self.session.add_desktop_entry(desktop_id, name, exec_line=f"{program} %U",
                                           system=system,
                                           MimeType="x-scheme-handler/https;", **keys)
        for path in (self.launches, programs):
            self.session.give_to_user(path)
        self.session.write_config(
            '[[rules]]\ndomains = ["example.org"]\nbrowser = "last"\n\n'
            '[[browsers]]\nname = "org.example.Alpha"\n\n[[browsers]]\nname = "beta"\n\n'
            '[[browsers]]\nname = "next-browser"\ndefault = true\n')
        self.links = 0

    def test_a_link_goes_to_the_browser_in_front_last(self):
        alpha, beta = self.open_alpha(), self.open_beta()
        other = self.session.open_window(instance="gammawin", klass="GammaWin")
        agent = self.start_agent()
        steps = [
            (alpha, ALPHA, "org.example.Alpha", "Alpha in front"),
            (beta, BETA, "beta", "Beta in front"),
            # An application that is no configured browser: the last browser stays Beta.
            (other, GAMMA, "beta", "Beta was the last browser in front"),
            (alpha, ALPHA, "org.example.Alpha", "Alpha in front again"),
        ]
        for window, recorded, browser, why in steps:
            with self.subTest(why):
                self.session.activate(window)
                self.wait_records(recorded)
                self.assertEqual(self.routed_to(), browser, why)
        # What an earlier agent saw may be stale: a new one that has seen no browser yet lets
        # the rule pass, and the default takes the link.
        agent.send_signal(signal.SIGTERM)
        agent.wait(timeout=10)
        self.session.activate(other)
        self.start_agent()
        self.wait_records(GAMMA)
        self.assertEqual(self.routed_to(), "next-browser", "no browser seen by the agent that runs")


class WorkspaceTest(TruthCase, AgentSessionCase):
    """openbox has four virtual desktops, "desktop 1" to "desktop 4": a link goes by the one in
    front when it is opened, by number or by name, as the agent records it with each
    activation and each switch."""

    def setUp(self):
        super().setUp()
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        programs = self.session.root / "programs"
        programs.mkdir()
        for browser in ("home-browser", "work-browser"):
            install_recording_browser(self.session.data_dir / "applications", programs, browser)
        for path in (self.launches, programs, self.session.data_dir):
            self.session.give_to_user(path)
        # No default: an entry's workspaces come after it.
        self.session.write_config(
            '[[rules]]\nworkspaces = ["desktop 2"]\nbrowser = "work-browser"\n\n'
            '[[browsers]]\nname = "home-browser"\nworkspaces = ["1"]\n\n'
            '[[browsers]]\nname = "work-browser"\n')
        self.links = 0

    def test_links_go_by_the_workspace_in_front(self):
        alpha = self.open_alpha()
        self.start_agent()
        self.session.activate(alpha)
        self.wait_records(ALPHA)
        self.wait_workspace(1, "desktop 1")
        self.assertEqual(self.routed_to(), "home-browser", "the entry's workspaces, by number")
        # A switch of desktop alone, with no window activated, is in the record too.
        self.session.xdotool("set_desktop", "1")
        self.wait_workspace(2, "desktop 2")
        self.assertEqual(self.routed_to(), "work-browser", "the rule's workspaces, by name")
        kept = subprocess.run([binary("corvane"), "history", "--json"], env=self.session.env(),
                              capture_output=True, text=True, timeout=30)
        self.assertIn('"workspace": "2 desktop 2"', kept.stdout)


class AgentWithoutDisplayTest(unittest.TestCase):
    def test_missing_display_is_reported(self):
        session = start_x_session(window_manager=False)
        self.addCleanup(session.stop)
        agent = session.start([binary("corvane-agent")], display=False)
        self.assertEqual(agent.wait(timeout=20), 1)
        stderr = agent.stderr_path.read_text()
        self.assertIn("corvane-agent: cannot open the X display", stderr)
        self.assertFalse(os.path.exists(session.preferences_path))


if __name__ == "__main__":
    unittest.main()
