#!/usr/bin/env python3
"""A burst of launches of `corvane`, each with one link a domain rule decides, as a desktop makes
them when the user opens many links at once: how many senders were told their link was taken
(exit 0), how many links reached a browser exactly once, how many were lost, and the time from
a sender's exit 0 to its browser's start (median, p90, max).

The rounds, in one run, each in its own throw-away desktop:
  alone           one launch at a time, nothing else running (the baseline)
  no instance     the burst with no Corvane running
  killed          the burst right after a running instance was killed with SIGKILL
  running         the burst into an instance that stays with a picker open (needs a display)
  terminated      the burst into such an instance, which gets SIGTERM half-way through
  killed mid-way  the same with SIGKILL, which nothing can finish: what it loses is what was
                  acknowledged and not yet started when it died

A sender's exit is seen through a pidfd as it happens. The agent's part is played (its lock
held), so no agent is started.

Run from a build:
    CORVANE_BUILD_DIR=build/dev xvfb-run -a python3 bench/process/handover_burst.py [--links 200]
With --corvane PATH it times another build's `corvane` (an earlier commit's, say) with this
build's stand-in browser.
"""

import argparse
import fcntl
import os
import select
import signal
import statistics
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

BUILD = Path(os.environ.get("CORVANE_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "dev"))
CORVANE = BUILD / "bin" / "corvane"
STAMP = BUILD / "bin" / "corvane_stamp_browser"

CONFIG = """
expandShortenURLs = false

[[browsers]]
name = "burst"
shortcut = "b"
domains = ["burst.test"]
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
        (self.runtime / "corvane").mkdir(mode=0o700)
        self.agent_lock = open(self.runtime / "corvane" / "agent.lock", "w")
        fcntl.flock(self.agent_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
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
        if os.environ.get("DISPLAY"):
            self.env["DISPLAY"] = os.environ["DISPLAY"]
            self.env["XAUTHORITY"] = os.environ.get("XAUTHORITY", "")
        (self.home / ".config" / "corvane" / ".corvane.toml").write_text(CONFIG)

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
        self.agent_lock.close()
        self._tmp.cleanup()


def reap(pids, deadline=120.0):
    """{pid: (exit status, monotonic ns of its exit)} for every pid, each exit seen through a
    pidfd as it happens."""
    done = {}
    fds = {os.pidfd_open(pid): pid for pid in pids}
    poller = select.poll()
    for fd in fds:
        poller.register(fd, select.POLLIN)
    end = time.monotonic() + deadline
    while fds and time.monotonic() < end:
        for fd, _ in poller.poll(1000):
            at = time.monotonic_ns()
            pid = fds.pop(fd)
            poller.unregister(fd)
            os.close(fd)
            _, status = os.waitpid(pid, 0)
            done[pid] = (os.waitstatus_to_exitcode(status), at)
    for fd in fds:
        os.close(fd)
    return done


def picker_instance(desktop):
    """An instance that stays: its own link is one no rule decides, offered in the picker."""
    pid = desktop.spawn("https://undecided.test/picker")
    log = desktop.home / ".corvane.log"
    end = time.monotonic() + 30
    while time.monotonic() < end:
        if log.exists() and "assign https://undecided.test/picker to urlData" in log.read_text():
            return pid
        time.sleep(0.05)
    raise RuntimeError("the picker never offered its link")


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
                    os.kill(extra["instance"], extra["signal"])
            exits = {pid: (status, at, pids[pid])
                     for pid, (status, at) in reap(pids, deadline=30).items()}
            # A sender that became the instance after a SIGTERM offers the link the ended one
            # kept, and stays with its picker: its own link was opened, it is ended here.
            stayed = [pid for pid in pids if pid not in exits]
            for pid in stayed:
                os.kill(pid, signal.SIGTERM)
            for pid, (status, at) in reap(stayed, deadline=20).items():
                exits[pid] = (status, at, pids[pid])
        if extra and "instance" in extra:
            if not extra.get("terminate_at"):
                os.kill(extra["instance"], signal.SIGTERM)
            reap([extra["instance"]], deadline=20)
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
    global CORVANE
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--links", type=int, default=200)
    parser.add_argument("--corvane", type=Path, default=CORVANE)
    parser.add_argument("--rounds",
                        default="alone,no instance,killed,running,terminated,killed mid-way")
    args = parser.parse_args()
    CORVANE = args.corvane.resolve()
    for path in (CORVANE, STAMP):
        if not path.exists():
            sys.exit(f"{path} is missing: build the targets corvane and corvane_stamp_browser")

    def killed(desktop):
        pid = picker_instance(desktop)
        os.kill(pid, signal.SIGKILL)
        reap([pid], deadline=10)
        return None

    def running(desktop):
        return {"instance": picker_instance(desktop)}

    def terminated(desktop):
        return {"instance": picker_instance(desktop), "terminate_at": args.links // 2,
                "signal": signal.SIGTERM}

    def killed_mid_way(desktop):
        return {"instance": picker_instance(desktop), "terminate_at": args.links // 2,
                "signal": signal.SIGKILL}

    rounds = [("alone", min(args.links, 50), None), ("no instance", args.links, None)]
    if os.environ.get("DISPLAY"):
        rounds += [("killed", args.links, killed), ("running", args.links, running),
                   ("terminated", args.links, terminated),
                   ("killed mid-way", args.links, killed_mid_way)]
    else:
        print("no DISPLAY: the rounds with a picker open are left out (run under xvfb-run -a)")
    columns = ["round", "links", "acknowledged", "gave up", "opened once", "opened twice", "lost",
               "median ms", "p90 ms", "max ms"]
    print("  ".join(f"{c:>12}" for c in columns))
    for name, count, setup in rounds:
        if name not in args.rounds.split(","):
            continue
        row = run_round(name, count, setup)
        print("  ".join(f"{row[c]:>12.2f}" if isinstance(row[c], float) else f"{row[c]:>12}"
                        for c in columns), flush=True)


if __name__ == "__main__":
    main()
