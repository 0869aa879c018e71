"""Links handed to the real program in the ways a desktop hands them: several on one command
line, bursts of launches with and without a running instance, an instance killed or told to end
while it still has links, and a forged hand-over. Every link a sender was told is taken reaches
a browser exactly once, and nothing a sender sends reaches a browser as an option."""

import http.server
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest
from collections import Counter

from desktop import FakeDesktop

CONFIG = """
expandShortenURLs = {expand}

[[browsers]]
name = "work"
shortcut = "w"
domains = ["work.test", "127.0.0.1"]

[[browsers]]
name = "home"
shortcut = "h"
domains = ["home.test", "127.0.0.2"]
"""


class SilentServer:
    """A loopback HTTP server that takes connections and never answers: a link being expanded
    against it keeps its instance waiting for the network."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.accepted = threading.Event()
        self.connections = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections.append(connection)
            self.accepted.set()

    def close(self):
        self.socket.close()
        for connection in self.connections:
            connection.close()


class AnsweringServer:
    """A loopback HTTP server that answers every request at its own address: a link expanded
    against it stays what it was. On 127.0.0.2, which the home browser claims."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_HEAD(self):
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_HEAD

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.base = f"http://127.0.0.2:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def hand_over_message(links):
    """The bytes a sender of this version writes: its magic, the links, an empty token."""
    out = b"CORVANE3" + struct.pack("=I", len(links))
    for link in links:
        data = link.encode()
        out += struct.pack("=I", len(data)) + data
    return out + struct.pack("=I", 0) + struct.pack("=I", 0)


class HandOverTest(unittest.TestCase):
    def setUp(self):
        self.desktop = FakeDesktop()
        self.addCleanup(self.desktop.close)
        for name in ("work", "home"):
            self.desktop.add_browser(name)
        self.desktop.write_config(CONFIG.format(expand="false"))
        self.processes = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
            process.stderr.close()

    def start(self, *links):
        process = self.desktop.start(*links)
        self.processes.append(process)
        return process

    def waiting_instance(self):
        """An instance that stays: its own link waits for a server that never answers. Links
        handed to it are expanded too, so they point at the answering server (self.answering)."""
        silent = SilentServer()
        self.addCleanup(silent.close)
        self.answering = AnsweringServer()
        self.addCleanup(self.answering.close)
        self.desktop.write_config(CONFIG.format(expand="true"))
        link = f"http://127.0.0.1:{silent.port}/waiting"
        instance = self.start(link)
        self.assertTrue(silent.accepted.wait(10), "the instance asks the server")
        self.desktop.write_config(CONFIG.format(expand="false"))
        return instance, link

    def opened_links(self, count, timeout=20):
        return [launch[-1] for launch in self.desktop.launched(count, timeout)]

    def burst(self, links):
        """Starts one launch per link at once; the exit status of each."""
        senders = [self.start(link) for link in links]
        return [sender.wait(timeout=60) for sender in senders]

    def test_each_link_of_one_command_line_is_routed_on_its_own(self):
        links = ["https://work.test/1", "https://home.test/2", "https://work.test/3"]
        result = self.desktop.run(*links)
        self.assertEqual(result.returncode, 0, result.stderr)
        launched = self.desktop.launched(3)
        self.assertEqual(sorted((l[0], l[-1]) for l in launched),
                         [("home", links[1]), ("work", links[0]), ("work", links[2])])
        self.assertIn("DEBUG: open urls: [" + ", ".join(links) + "]", self.desktop.log_messages())

    def test_a_burst_reaches_every_browser_once_with_or_without_a_killed_instance(self):
        for kill_first in (False, True):
            with self.subTest(kill_first=kill_first):
                for record in self.desktop.launches.iterdir():
                    record.unlink()
                if kill_first:
                    instance, _ = self.waiting_instance()
                    instance.kill()
                    instance.wait()
                links = [f"https://{'work' if i % 2 else 'home'}.test/{kill_first}/{i}"
                         for i in range(50)]
                statuses = self.burst(links)
                self.assertEqual(Counter(statuses), Counter({0: 50}), "no sender gave up")
                opened = Counter(self.opened_links(50))
                self.assertEqual(opened, Counter(links), "each link opened exactly once")

    def test_an_instance_told_to_end_finishes_the_links_it_took(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                for record in self.desktop.launches.iterdir():
                    record.unlink()
                instance, waiting = self.waiting_instance()
                # Taken while the first waits: opened at once, not after it.
                handed_link = self.answering.base + "/handed"
                handed = self.desktop.run(handed_link)
                self.assertEqual(handed.returncode, 0, handed.stderr)
                self.assertEqual(self.opened_links(1), [handed_link])

                instance.send_signal(sig)
                self.assertEqual(instance.wait(timeout=10), 0, instance.stderr.read())
                self.assertEqual(sorted(self.opened_links(2)), sorted([handed_link, waiting]))
                messages = self.desktop.log_messages()
                self.assertIn(f"NOTICE: Ending on signal {int(sig)}: finishing the links already"
                              " taken", messages)
                self.assertIn("ERROR: error not expanded: Corvane is ending", messages)

    def test_a_forged_hand_over_cannot_pass_an_option_to_a_browser(self):
        instance, _ = self.waiting_instance()
        for links in (["--user-data-dir=/tmp/forged"], ["https://work.test/ok", "-P"]):
            with self.subTest(links=links):
                with socket.socket(socket.AF_UNIX) as peer:
                    peer.settimeout(10)
                    peer.connect(str(self.desktop.runtime / "corvane" / "instance.socket"))
                    peer.sendall(hand_over_message(links))
                    self.assertEqual(peer.recv(1), b"", "refused without an acknowledgement")
        # The instance still serves, and nothing forged was opened.
        after = self.answering.base + "/after"
        result = self.desktop.run(after)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.desktop.launched(1), [["home", after]])
        self.assertIsNone(instance.poll())


if __name__ == "__main__":
    unittest.main()
