#!/usr/bin/env python3
"""A burst of launches of `corvane`, each with one link a domain rule decides, as a desktop makes
them when the user opens many links at once: how many senders were told their link was taken
(exit 0), how many links reached a browser exactly once, how many were lost, and the time from
a sender's exit 0 to its browser's start (median, p90, max).

The rounds, in one run, each in its own throw-away desktop:
  alone           one launch at a time, nothing else running (the baseline)
  no instance     the burst with no Corvane running
  killed          the burst right after a running instance was killed with SIGKILL
  running         the burst into an instance that stays (its own link waits for a server on
                  loopback that never answers)
  terminated      the burst into such an instance, which gets SIGTERM half-way through

Run from a build:
    CORVANE_BUILD_DIR=build/dev python3 bench/process/handover_burst.py [--links 200]
"""

import argparse
import os
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

BUILD = Path(os.environ.get("CORVANE_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "dev"))
CORVANE = BUILD / "bin" / "corvane"
STAMP = BUILD / "bin" / "corvane_stamp_browser"

CONFIG = """
expandShortenURLs = {expand}

[[browsers]]
name = "burst"
shortcut = "b"
domains = ["burst.test", "127.0.0.1"]
"""


class Desktop:
    """A temporary HOME and XDG tree whose one browser is the stamping stand-in."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="corvane-burst-")
        root = Path(self._tmp.name)
        self.home = root / "home"
        self.stamps = root / "stamps"
        self.runtime = root / "run"
        applications = root / "share" / "applications"
        for directory in (self.home / ".config" / "corvane", self.stamps, applications):
            directory.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)
        (applications / "burst.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Burst\n"
            f"Exec={STAMP} %u\nMimeType=x-scheme-handler/https;\n")
        self.env = {
            "HOME": str(self.home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_DATA_DIRS": str(root / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "CORVANE_BENCH_STAMP_DIR": str(self.stamps),
        }
        self.configure(expand=False)

    def configure(self, expand):
        (self.home / ".config" / "corvane" / ".corvane.toml").write_text(
            CONFIG.format(expand="true" if expand else "false"))

    def spawn(self, link):
        return os.posix_spawn(str(CORVANE), [str(CORVANE), link], self.env)

    def starts(self):
        """{link: [monotonic ns of each browser start]}."""
        result = {}
        for stamp in self.stamps.iterdir():
            text = stamp.read_text().strip()
            if not text:
                continue
            when, link = text.split(" ", 1)
            result.setdefault(link, []).append(int(when))
        return result

    def close(self):
        self._tmp.cleanup()


class SilentServer:
    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.accepted = threading.Event()
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.held.append(connection)
            self.accepted.set()

    def close(self):
        self.socket.close()
        for connection in self.held:
            connection.close()


REAPED = {}


def reap(pids, deadline=120.0):
    """{pid: (exit status, monotonic ns of its exit as reaped)} for every pid; other children
    reaped meanwhile are remembered in REAPED."""
    waiting = {pid for pid in pids if pid not in REAPED}
    end = time.monotonic() + deadline
    while waiting and time.monotonic() < end:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            break
        REAPED[pid] = (os.waitstatus_to_exitcode(status), time.monotonic_ns())
        waiting.discard(pid)
    return {pid: REAPED[pid] for pid in pids if pid in REAPED}


def waiting_instance(desktop):
    server = SilentServer()
    desktop.configure(expand=True)
    pid = desktop.spawn(f"http://127.0.0.1:{server.port}/waiting")
    if not server.accepted.wait(20):
        raise RuntimeError("the instance never asked the server")
    desktop.configure(expand=False)
    return pid, server


def run_round(name, count, setup=None):
    desktop = Desktop()
    try:
        extra = setup(desktop) if setup else None
        links = [f"https://burst.test/{name.replace(' ', '-')}/{i}" for i in range(count)]
        if name == "alone":
            exits = {}
            for link in links:
                exits.update({pid: (status, at, link) for pid, (status, at) in
                              reap([desktop.spawn(link)]).items()})
        else:
            pids = {}
            for i, link in enumerate(links):
                pids[desktop.spawn(link)] = link
                if extra and extra.get("terminate_at") == i:
                    os.kill(extra["instance"], signal.SIGTERM)
            exits = {pid: (status, at, pids[pid]) for pid, (status, at) in reap(pids).items()}
        if extra and "instance" in extra:
            if extra["instance"] not in REAPED:
                os.kill(extra["instance"], signal.SIGKILL)
                reap([extra["instance"]], deadline=10)
            extra["server"].close()
        time.sleep(0.5)  # browsers started last finish writing
        starts = desktop.starts()
        acknowledged = [(at, link) for status, at, link in exits.values() if status == 0]
        gave_up = sum(1 for status, _, _ in exits.values() if status != 0)
        once = sum(1 for link in links if len(starts.get(link, [])) == 1)
        twice = sum(1 for link in links if len(starts.get(link, [])) > 1)
        lost = sum(1 for _, link in acknowledged if link not in starts)
        gaps = sorted((starts[link][0] - at) / 1e6 for at, link in acknowledged if link in starts)
        return {
            "round": name, "links": count, "acknowledged": len(acknowledged), "gave up": gave_up,
            "opened once": once, "opened twice": twice, "lost": lost,
            "median ms": statistics.median(gaps) if gaps else float("nan"),
            "p90 ms": gaps[int(0.9 * (len(gaps) - 1))] if gaps else float("nan"),
            "max ms": gaps[-1] if gaps else float("nan"),
        }
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--links", type=int, default=200)
    args = parser.parse_args()
    for path in (CORVANE, STAMP):
        if not path.exists():
            sys.exit(f"{path} is missing: build the targets corvane and corvane_stamp_browser")

    def killed(desktop):
        pid, server = waiting_instance(desktop)
        os.kill(pid, signal.SIGKILL)
        reap([pid], deadline=10)
        server.close()
        return None

    def running(desktop):
        pid, server = waiting_instance(desktop)
        return {"instance": pid, "server": server}

    def terminated(desktop):
        pid, server = waiting_instance(desktop)
        return {"instance": pid, "server": server, "terminate_at": args.links // 2}

    rounds = [("alone", min(args.links, 50), None), ("no instance", args.links, None),
              ("killed", args.links, killed), ("running", args.links, running),
              ("terminated", args.links, terminated)]
    columns = ["round", "links", "acknowledged", "gave up", "opened once", "opened twice", "lost",
               "median ms", "p90 ms", "max ms"]
    print("  ".join(f"{c:>12}" for c in columns))
    for name, count, setup in rounds:
        row = run_round(name, count, setup)
        print("  ".join(f"{row[c]:>12.2f}" if isinstance(row[c], float) else f"{row[c]:>12}"
                        for c in columns), flush=True)


if __name__ == "__main__":
    main()
