#!/usr/bin/env python3
"""corvane-agent on Wayland compositors (Sway through the foreign-toplevel protocol, KWin
through its script, GNOME Shell through its extension) beside the same agent on X11 (Xvfb with
openbox), in one run: resident memory once settled, CPU time spent while idle and for 1,000
activations, and the time from an activation to its record in the preferences database.

Run from a build, as root:
    CORVANE_BUILD_DIR=build/dev python3 bench/agent/agent_bench.py [--activations N]
The latency is measured from just before the compositor is asked to move the focus, to the
record's own timestamp (which the agent takes as it makes the record) and to the moment a reader
of the database first sees it. On KWin and GNOME Shell it is also measured from the moment the
session bus passes the activation on to the agent (as dbus-monitor sees it) to the record. It includes the request: a direct IPC message on Sway, an xdotool
run on X11, a gdbus run on GNOME Shell, and on KWin a gdbus run that loads a script into KWin to
activate the window; so it bounds the agent's own time from above.
"""

import argparse
import json
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from session import REFERENCE_DATE_OFFSET, agent_is_listening, binary, wait_for  # noqa: E402
from xsession import XSession  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
APP_IDS = ["AlphaWin", "BetaWin", "GammaWin"]  # X11 classes and Wayland app ids alike
NAMES = ["Alpha", "Beta", "Gamma"]


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


class SwayIpc:
    """Sway's IPC socket, spoken directly so that a focus request costs no process start."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)

    def command(self, text):
        payload = text.encode()
        self.socket.sendall(b"i3-ipc" + struct.pack("=II", len(payload), 0) + payload)
        header = self._read(14)
        length, _ = struct.unpack("=II", header[6:])
        reply = json.loads(self._read(length))
        if not all(item.get("success") for item in reply):
            raise RuntimeError(f"sway refused {text!r}: {reply}")

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise RuntimeError("sway closed its IPC socket")
            data += chunk
        return data

    def close(self):
        self.socket.close()


class BusMonitor:
    """dbus-monitor on a session's bus, keeping the time the bus passed on each message that
    matches, and the strings it carried: the activation as the agent receives it."""

    def __init__(self, session, match):
        self.events = []
        self.lock = threading.Lock()
        self.process = session.popen(["dbus-monitor", "--session", match], session.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            header = re.match(r"(?:method call|signal) time=(\d+\.\d+)", line)
            if header:
                with self.lock:
                    self.events.append((float(header.group(1)), []))
                continue
            value = re.match(r'\s+string "(.*)"$', line)
            if value and self.events:
                with self.lock:
                    self.events[-1][1].append(value.group(1))

    def time_of(self, text, since):
        """When the first message after `since` that carries `text` went by; None if none."""
        with self.lock:
            for at, strings in self.events:
                if at >= since - 0.001 and text in strings:
                    return at
        return None


def measure(session, agent, activate, names, activations, samples, monitor=None):
    """Alternates the focus between the first two applications; every
    `activations // samples`-th activation goes to the third one instead, which nothing else
    activates, and waits for its record: a record of it written after the request can only be
    that activation's, however far the agent lags behind."""
    wait_for(lambda: agent_is_listening(agent.pid), what="the agent to listen")
    activate(0)
    wait_for(lambda: current(session) == names[0], what="the first record")
    time.sleep(0.5)
    settled_rss = rss_kib(agent.pid)

    idle_cpu = cpu_seconds(agent.pid)
    time.sleep(2.0)
    idle_cpu = cpu_seconds(agent.pid) - idle_cpu

    every = max(1, activations // samples)
    latencies = []  # to the record's own timestamp
    visible = []  # until a reader of the database sees it (polled every millisecond or so)
    from_event = []  # from the activation's message on the bus to the record's timestamp
    before = cpu_seconds(agent.pid)
    for i in range(1, activations + 1):
        timed = i % every == 0
        which = 2 if timed else i % 2
        sent = time.time()
        activate(which)
        if timed:
            record = wait_for(lambda: current_record(session, names[which], sent),
                              timeout=10, interval=0.001, what=f"the record of activation {i}")
            seen = time.time()
            written = record["timestamp"] + REFERENCE_DATE_OFFSET
            latencies.append((written - sent) * 1000)
            visible.append((seen - sent) * 1000)
            event = monitor.time_of(APP_IDS[which], sent) if monitor else None
            if event is not None:
                from_event.append((written - event) * 1000)
    busy_cpu = cpu_seconds(agent.pid) - before
    return {"rss_kib": settled_rss, "rss_after_kib": rss_kib(agent.pid), "idle_cpu_s": idle_cpu,
            "cpu_s": busy_cpu, "latency_ms": latencies, "visible_ms": visible,
            "from_event_ms": from_event}


def current(session):
    record = session.focus_records().get("current-app")
    return record["name"] if record else None


def current_record(session, name, since):
    record = session.focus_records().get("current-app")
    if record and record["name"] == name and \
            record["timestamp"] + REFERENCE_DATE_OFFSET >= since - 0.001:
        return record
    return None


def run_x11(activations, samples):
    session = XSession()
    try:
        session.add_desktop_entry("org.example.Alpha", "Alpha", StartupWMClass="AlphaWin")
        session.add_desktop_entry("org.example.Beta", "Beta", StartupWMClass="BetaWin")
        session.add_desktop_entry("org.example.Gamma", "Gamma", StartupWMClass="GammaWin")
        windows = [session.open_window(instance="alpha", klass="AlphaWin"),
                   session.open_window(instance="beta", klass="BetaWin"),
                   session.open_window(instance="gamma", klass="GammaWin")]
        agent = session.start([binary("corvane-agent")])

        def activate(which):
            session.xdotool("windowactivate", str(windows[which].id), check=False)

        return measure(session, agent, activate, NAMES, activations, samples)
    finally:
        session.stop()


def run_sway(activations, samples):
    from sway import SwaySession
    session = SwaySession()
    try:
        session.add_desktop_entry("org.example.Alpha", "Alpha", StartupWMClass="AlphaWin")
        session.add_desktop_entry("org.example.Beta", "Beta", StartupWMClass="BetaWin")
        session.add_desktop_entry("org.example.Gamma", "Gamma", StartupWMClass="GammaWin")
        for app_id in APP_IDS:
            session.open_window(app_id)
        agent = session.start([binary("corvane-agent")])
        ipc = SwayIpc(session.swaysock)
        try:
            return measure(session, agent,
                           lambda which: ipc.command(f'[app_id="^{APP_IDS[which]}$"] focus'),
                           NAMES, activations, samples)
        finally:
            ipc.close()
    finally:
        session.stop()


def run_kwin(activations, samples):
    from kwin import KWinSession
    session = KWinSession()
    try:
        for app_id, name in zip(APP_IDS, NAMES):
            session.add_desktop_entry(f"org.example.{name}", name, StartupWMClass=app_id)
        windows = [session.open_window(app_id) for app_id in APP_IDS]
        agent = session.start([binary("corvane-agent")])
        monitor = BusMonitor(session, "interface='org.corvane.agent.KWin'")
        # Not session.activate, which polls until KWin reports the window active.
        return measure(session, agent, lambda which: session.request_activation(windows[which]),
                       NAMES, activations, samples, monitor)
    finally:
        session.stop()


def run_gnome(activations, samples):
    from gnome import start_gnome_session
    entries = [dict(desktop_id=f"org.example.{name}", name=name, StartupWMClass=app_id)
               for app_id, name in zip(APP_IDS, NAMES)]
    session = start_gnome_session(extension=True, entries=entries)
    try:
        windows = [session.open_window(app_id) for app_id in APP_IDS]
        agent = session.start([binary("corvane-agent")])
        monitor = BusMonitor(session, "interface='org.corvane.agent.GnomeShell'")
        # The test extension's Activate, once, where session.activate polls for the focus.
        return measure(session, agent,
                       lambda which: session.helper_call("Activate", str(windows[which].pid)),
                       NAMES, activations, samples, monitor)
    finally:
        session.stop()


RUNS = {"x11": ("X11 (openbox)", run_x11),
        "sway": ("Wayland: Sway, foreign-toplevel", run_sway),
        "kwin": ("Wayland: KWin, script", run_kwin),
        "gnome": ("Wayland: GNOME Shell, extension", run_gnome)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--activations", type=int, default=1000)
    parser.add_argument("--samples", type=int, default=50,
                        help="activations whose record is waited for and timed")
    parser.add_argument("--sessions", default="x11,sway,kwin,gnome",
                        help="which of x11, sway, kwin, gnome to run (x11 is the baseline)")
    args = parser.parse_args()
    chosen = ["x11"] + [name for name in args.sessions.split(",") if name != "x11"]
    results = {}
    for key in chosen:
        name, run = RUNS[key]
        results[name] = run(args.activations, args.samples)
    baseline = results[RUNS["x11"][0]]["rss_kib"]
    print(f"{args.activations} activations, {args.samples} of them timed")
    print(f"{'agent':34} {'RSS KiB':>8} {'x X11':>6} {'after':>8} {'idle CPU s':>10} "
          f"{'CPU s':>6} {'record ms median / max':>23} {'in database ms median / max':>28} "
          f"{'bus event to record ms median / max':>36}")
    for name, r in results.items():
        lat, vis = r["latency_ms"], r["visible_ms"]
        print(f"{name:34} {r['rss_kib']:8d} {r['rss_kib'] / baseline:6.2f} "
              f"{r['rss_after_kib']:8d} {r['idle_cpu_s']:10.2f} {r['cpu_s']:6.2f} "
              f"{statistics.median(lat):13.2f} / {max(lat):7.2f} "
              f"{statistics.median(vis):18.2f} / {max(vis):7.2f} "
              + (f"{statistics.median(ev):26.2f} / {max(ev):7.2f}" if (ev := r["from_event_ms"])
                 else f"{'-':>36}"))


if __name__ == "__main__":
    main()
