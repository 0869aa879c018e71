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
