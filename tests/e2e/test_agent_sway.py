"""corvane-agent on Sway, headless: the wlroots cases of wlroots_agent.py."""

import shutil
import unittest

from agent_case import AgentCase, TruthCase
from wlroots_agent import AgentTests, RoutingTests, TruthTests, WlrootsAgentCase

HAVE_SWAY = all(shutil.which(tool) for tool in ("sway", "foot", "swaymsg"))
if HAVE_SWAY:
    from sway import SwaySession


@unittest.skipUnless(HAVE_SWAY, "sway and foot are not installed")
class SwayAgentCase(WlrootsAgentCase, AgentCase):
    session_class = SwaySession if HAVE_SWAY else None


class SwayAgentTest(AgentTests, SwayAgentCase):
    pass


class SwayRoutingTest(RoutingTests, SwayAgentCase):
    pass


class SwayTruthTest(TruthTests, TruthCase, SwayAgentCase):
    pass


if __name__ == "__main__":
    unittest.main()


class SwayWorkspaceTest(SwayAgentCase):
    """Sway's workspace in front, from its IPC socket, with the windows and at each switch."""

    def test_the_workspace_in_front_is_in_the_record(self):
        self.session.open_window("AlphaWin")
        self.session.focus("AlphaWin")
        self.start_agent()
        self.wait_records(("org.example.Alpha", "Alpha"))
        self.wait_workspace(1, "1")
        # A switch alone, to an empty workspace, is in the record too; and so is a rename of
        # the one in front.
        self.session.swaymsg("workspace", "2")
        self.wait_workspace(2, "2")
        self.session.swaymsg("rename", "workspace", "to", "2:web")
        self.wait_workspace(2, "2:web")
