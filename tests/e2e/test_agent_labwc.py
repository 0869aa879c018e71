"""corvane-agent on labwc, headless: the wlroots cases of wlroots_agent.py on a second wlroots
compositor, one without an IPC of its own."""

import unittest

from agent_case import AgentCase, TruthCase
from labwc import LabwcSession, missing_programs
from wlroots_agent import AgentTests, RoutingTests, TruthTests, WlrootsAgentCase

MISSING = missing_programs()


@unittest.skipIf(MISSING, f"not installed: {', '.join(MISSING)}")
class LabwcAgentCase(WlrootsAgentCase, AgentCase):
    session_class = LabwcSession


class LabwcAgentTest(AgentTests, LabwcAgentCase):
    pass


class LabwcRoutingTest(RoutingTests, LabwcAgentCase):
    pass


class LabwcTruthTest(TruthTests, TruthCase, LabwcAgentCase):
    pass


if __name__ == "__main__":
    unittest.main()
