"""Corvane's windows on a Wayland session (Sway, headless): native xdg-shell windows under
Corvane's app id that take the focus with the activation token the desktop gave, and browsers
started with a token of their own, whose windows come to the front with it.

In these sessions a new window takes the focus only through xdg-activation (a `no_focus` rule
for every window), so a focused window shows that its token was valid and used. The fake
browsers record their arguments and tokens, then show a window that activates itself with the
token it got, as a browser does.
"""

import unittest

from desktop import install_recording_browser, recorded_launches, recorded_tokens
from sway import start_sway_session
from session import binary, wait_for

CORVANE_ID = "org.corvane.corvane-app"
SOURCE_ID = "org.example.Chat"

CONFIG = """[[browsers]]
name = "alpha-browser"
shortcut = "a"
domains = ["rule.example"]

[[browsers]]
name = "beta-browser"
shortcut = "b"
"""


def window_id(browser):
    return f"org.example.{browser}"


class WaylandWindowsTest(unittest.TestCase):
    def setUp(self):
        self.session = start_sway_session('no_focus [app_id=".*"]\n')
        self.addCleanup(self.session.stop)
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        for name in ("alpha-browser", "beta-browser"):
            install_recording_browser(self.session.data_dir / "applications", self.session.root,
                                      name, window_app_id=window_id(name))
        self.session.write_config(CONFIG)
        self.session.give_to_user(self.session.root)
        # The application the links come from, in front as a chat program would be.
        self.session.open_launcher(SOURCE_ID)
        self.assertEqual(self.session.focused_app_id(), SOURCE_ID)

    # --- helpers -------------------------------------------------------------------------

    def start_corvane(self, *links, token=None):
        return self.session.start([binary("corvane"), *links],
                                  CORVANE_TEST_LAUNCHES=str(self.launches),
                                  XDG_ACTIVATION_TOKEN=token)

    def corvane_view(self, corvane):
        """Corvane's window, once Sway shows it."""
        def shown():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            return self.session.view(CORVANE_ID)
        return wait_for(shown, timeout=30, what="Corvane's window")

    def wait_focused(self, app_id):
        wait_for(lambda: self.session.focused_app_id() == app_id,
                 what=f"{app_id} to be focused (focused: {self.session.focused_app_id()})")

    def opened(self, count):
        """[browser, link...] and the token variables of each launch, once `count` arrived."""
        launches = recorded_launches(self.launches, count, timeout=10)
        self.assertGreaterEqual(len(launches), count, "browser launches")
        return list(zip(launches, recorded_tokens(self.launches, count)))

    # --- cases ---------------------------------------------------------------------------

    def test_picker_takes_the_focus_with_the_token_and_a_key_hands_a_fresh_one_on(self):
        token = self.session.activation_token()
        corvane = self.start_corvane("https://undecided.test/page", token=token)

        view = self.corvane_view(corvane)
        self.assertEqual(view["shell"], "xdg_shell", "a native Wayland window, not XWayland")
        self.assertEqual(view["app_id"], CORVANE_ID)
        self.wait_focused(CORVANE_ID)

        self.session.type_keys("b")
        self.assertEqual(corvane.wait(timeout=20), 0)
        (launch, tokens), = self.opened(1)
        self.assertEqual(launch, ["beta-browser", "https://undecided.test/page"])
        self.assertEqual(set(tokens), {"XDG_ACTIVATION_TOKEN"})
        self.assertNotEqual(tokens["XDG_ACTIVATION_TOKEN"], token, "the picker's token is spent")
        # Made for the key press in the focused picker: the browser's window may take the focus.
        self.wait_focused(window_id("beta-browser"))

    def test_without_a_token_the_picker_leaves_the_focus_where_it_is(self):
        corvane = self.start_corvane("https://undecided.test/page")
        self.corvane_view(corvane)
        # The picker is mapped and drawn; the focus stays with the application in front.
        wait_for(lambda: self.session.view(CORVANE_ID).get("visible"), what="a visible picker")
        self.assertEqual(self.session.focused_app_id(), SOURCE_ID)

        # Given the focus by hand, a key still hands a token made for it to the browser.
        self.session.focus(CORVANE_ID)
        self.session.type_keys("a")
        self.assertEqual(corvane.wait(timeout=20), 0)
        (launch, tokens), = self.opened(1)
        self.assertEqual(launch, ["alpha-browser", "https://undecided.test/page"])
        self.assertEqual(set(tokens), {"XDG_ACTIVATION_TOKEN"})
        self.wait_focused(window_id("alpha-browser"))

    def test_decided_link_hands_the_received_token_to_the_browser(self):
        token = self.session.activation_token()
        corvane = self.start_corvane("https://rule.example/page", token=token)
        self.assertEqual(corvane.wait(timeout=20), 0)
        (launch, tokens), = self.opened(1)
        self.assertEqual(launch, ["alpha-browser", "https://rule.example/page"])
        self.assertEqual(tokens, {"XDG_ACTIVATION_TOKEN": token})
        self.wait_focused(window_id("alpha-browser"))
        self.assertIsNone(self.session.view(CORVANE_ID), "a decided link shows no window")

    def test_links_handed_to_the_running_instance_carry_the_senders_token(self):
        # Started without a link: the main window, focused with its own token.
        main_token = self.session.activation_token()
        corvane = self.start_corvane(token=main_token)
        view = self.corvane_view(corvane)
        self.assertEqual((view["shell"], view["app_id"]), ("xdg_shell", CORVANE_ID))
        self.wait_focused(CORVANE_ID)
        self.session.focus(SOURCE_ID)

        # A link the running instance shows the picker for: the window comes to the front with
        # the sender's token.
        picker_token = self.session.activation_token()
        sender = self.start_corvane("https://undecided.test/handed", token=picker_token)
        self.assertEqual(sender.wait(timeout=20), 0, "the link is handed to the running one")
        self.wait_focused(CORVANE_ID)
        self.session.focus(SOURCE_ID)

        # A link a rule decides: its browser gets that sender's token, no earlier one.
        browser_token = self.session.activation_token()
        sender = self.start_corvane("https://rule.example/handed", token=browser_token)
        self.assertEqual(sender.wait(timeout=20), 0)
        (launch, tokens), = self.opened(1)
        self.assertEqual(launch, ["alpha-browser", "https://rule.example/handed"])
        self.assertEqual(tokens, {"XDG_ACTIVATION_TOKEN": browser_token})
        self.wait_focused(window_id("alpha-browser"))
        # The picker still offers the first link, so the instance stays for it.
        self.assertIsNone(corvane.poll(), "the instance stays while its picker offers a link")


if __name__ == "__main__":
    unittest.main()
