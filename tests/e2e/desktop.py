"""A throw-away desktop for running Corvane as a user's session would: a temporary HOME and
XDG tree, fake browsers as desktop entries whose Exec records its arguments, and the real log
file and preferences database."""

import fcntl
import json
import os
import struct
import sqlite3
import subprocess
import tempfile
import time
from pathlib import Path

from session import reachable

BUILD_DIR = Path(os.environ.get("CORVANE_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "dev"))
BIN_DIR = BUILD_DIR / "bin"
CORVANE = BIN_DIR / "corvane"
REFERENCE_DATE = 978307200.0

# A configuration with a rule of each kind: domains, an application, arguments, shortcuts.
RULES = """
stripTrackingAttributes = true
pinningSeconds = 120

[[browsers]]
name = "org.example.Work"
shortcut = "w"
domains = ["work.test"]
apps = ["Chat"]
arguments = ["--profile", "Work Profile"]

[[browsers]]
name = "home"
shortcut = "h"
domains = ["home.test"]
"""

RECORDER = """#!/bin/sh
# Records how it was started: its name, then every argument, NUL-separated; beside it, in
# .tokens, the startup token variables it was given (NAME=VALUE, NUL-separated).
out="$CORVANE_TEST_LAUNCHES/$(date +%s%N)-$$"
: > "$out.tokens"
if [ -n "${XDG_ACTIVATION_TOKEN+set}" ]; then
    printf 'XDG_ACTIVATION_TOKEN=%s\\0' "$XDG_ACTIVATION_TOKEN" >> "$out.tokens"
fi
if [ -n "${DESKTOP_STARTUP_ID+set}" ]; then
    printf 'DESKTOP_STARTUP_ID=%s\\0' "$DESKTOP_STARTUP_ID" >> "$out.tokens"
fi
printf '%s\\0' "$0" "$@" > "$out.tmp" && mv "$out.tmp" "$out"
"""


def install_recording_browser(applications, bin_dir, desktop_id, name=None, exec_args="%U",
                              subdir=None, window_app_id=None):
    """A desktop entry in `applications` whose program (in `bin_dir`) records its arguments in
    $CORVANE_TEST_LAUNCHES. With `window_app_id` (on a Wayland session) it then shows a window
    with that app id, which takes the focus with the activation token it was given, as a
    browser's window does."""
    program = Path(bin_dir) / f"fake-{desktop_id}"
    text = RECORDER
    if window_app_id:
        # The system's interpreter: the session's account may not reach the one running the tests.
        helper = reachable(Path(__file__).with_name('sway.py'))
        text += f"exec /usr/bin/python3 {helper} window {window_app_id}\n"
    program.write_text(text)
    program.chmod(0o755)
    directory = Path(applications)
    file_name = f"{desktop_id}.desktop"
    if subdir:
        directory = directory / subdir
        directory.mkdir(parents=True, exist_ok=True)
        file_name = desktop_id[len(subdir) + 1:] + ".desktop"
    (directory / file_name).write_text(
        "[Desktop Entry]\n"
        "Type=Application\n"
        f"Name={name or desktop_id}\n"
        f"Exec={program} {exec_args}\n"
        "Icon=web-browser\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    return program


# As RECORDER, for an application that is no browser; beside the record, in .env, the variable
# a Snap's launcher sets (BAMF_DESKTOP_FILE_HINT), empty when it is not set.
APPLICATION_RECORDER = """#!/bin/sh
out="$CORVANE_TEST_LAUNCHES/$(date +%s%N)-$$"
: > "$out.tokens"
printf '%s' "${BAMF_DESKTOP_FILE_HINT-}" > "$out.env"
printf '%s\\0' "$0" "$@" > "$out.tmp" && mv "$out.tmp" "$out"
"""


def install_recording_application(applications, program, desktop_id, exec_line, mime_types,
                                  name=None):
    """A desktop entry `desktop_id` in `applications` for an application that is no browser:
    `program` (made here) records how it was started; the entry's Exec is `exec_line` with
    {program} for its path, and its MimeType lists `mime_types`."""
    program = Path(program)
    program.parent.mkdir(parents=True, exist_ok=True)
    program.write_text(APPLICATION_RECORDER)
    program.chmod(0o755)
    directory = Path(applications)
    directory.mkdir(parents=True, exist_ok=True)
    entry = directory / f"{desktop_id}.desktop"
    text = ("[Desktop Entry]\n"
            "Type=Application\n"
            f"Name={name or desktop_id}\n"
            f"Exec={exec_line.format(program=program, entry=entry)}\n")
    if mime_types:
        text += "MimeType=" + "".join(f"{t};" for t in mime_types) + "\n"
    entry.write_text(text)
    return entry


def recorded_launches(launches, count=1, timeout=5.0):
    """The launches recorded in `launches`, [browser id, arg...] each, in the order they
    happened, once `count` have arrived (or at the timeout, with what there is)."""
    deadline = time.monotonic() + timeout
    while True:
        files = launch_records(launches)
        if len(files) >= count or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    result = []
    for f in files:
        parts = f.read_bytes().split(b"\0")[:-1]
        result.append([Path(parts[0].decode()).name.removeprefix("fake-")] +
                      [p.decode() for p in parts[1:]])
    return result


def launch_records(launches):
    """The record files in `launches`, oldest first."""
    return sorted(p for p in Path(launches).iterdir() if "." not in p.name)


AGENT_INSTANCE = "0123456789abcdef0123456789abcdef"
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)


def hold_agent_lock(runtime_dir, instance=AGENT_INSTANCE, status="watching"):
    """Plays a running agent's part on <runtime>/corvane/agent.lock: holds its open-file-
    description lock and writes its id and status as the agent does. Returns the descriptor,
    whose closing is the agent's end."""
    directory = Path(runtime_dir) / "corvane"
    directory.mkdir(mode=0o700, exist_ok=True)
    fd = os.open(directory / "agent.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
    # Also the flock an earlier Corvane tests.
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    os.pwrite(fd, f"{instance} {status:<8}\n".encode(), 0)
    return fd


def recorded_tokens(launches, count=1, timeout=5.0):
    """The startup token variables of each recorded launch ({name: value}, only those set), in
    the order of recorded_launches, once `count` have arrived."""
    recorded_launches(launches, count, timeout)
    result = []
    for record in launch_records(launches):
        entries = record.with_name(record.name + ".tokens").read_bytes().split(b"\0")[:-1]
        result.append(dict(entry.decode().split("=", 1) for entry in entries))
    return result


class FakeDesktop:
    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="corvane-e2e-")
        self.root = Path(self._tmp.name)
        self.home = self.root / "home"
        self.data_home = self.home / ".local" / "share"
        self.data_dir = self.root / "usr-share"
        self.config_home = self.home / ".config"
        self.runtime = self.root / "run"
        self.launches = self.root / "launches"
        self.bin = self.root / "bin"
        for d in (self.home, self.data_home / "applications", self.data_dir / "applications",
                  self.config_home, self.launches, self.bin):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700)
        # XDG_DATA_DIRS, in order; more may be added (a Flatpak's or a Snap's exports).
        self.data_dirs = [self.data_dir]
        self._agent_lock = None

    def close(self):
        self.stop_agent()
        self._tmp.cleanup()

    def stop_agent(self):
        """Ends the agent whose part set_focus plays, as a killed agent ends: the lock is free
        and its records stay."""
        if self._agent_lock is not None:
            os.close(self._agent_lock)
            self._agent_lock = None

    # The environment --------------------------------------------------------------------
    def env(self, display=None):
        env = {
            "HOME": str(self.home),
            "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin",
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_DATA_DIRS": ":".join(str(d) for d in self.data_dirs),
            "XDG_CONFIG_HOME": str(self.config_home),
            # The organisation's configuration is looked for here, never in the machine's /etc.
            "XDG_CONFIG_DIRS": str(self.root / "etc-xdg"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_STATE_HOME": str(self.home / ".local" / "state"),
            "CORVANE_TEST_LAUNCHES": str(self.launches),
            "LANG": "C.UTF-8",
        }
        if display:
            env["DISPLAY"] = display
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        return env

    # Browsers -----------------------------------------------------------------------------
    def add_browser(self, desktop_id, name=None, exec_args="%U", subdir=None):
        """A desktop entry whose program records its arguments."""
        return install_recording_browser(self.data_dir / "applications", self.bin, desktop_id,
                                         name, exec_args, subdir)

    def launched(self, count=1, timeout=5.0):
        """The recorded launches, [browser id, arg...] each, once `count` have arrived."""
        return recorded_launches(self.launches, count, timeout)

    # Files --------------------------------------------------------------------------------
    @property
    def config_file(self):
        return self.home / ".config" / "corvane" / ".corvane.toml"

    @property
    def log_file(self):
        return self.home / ".corvane.log"

    @property
    def database(self):
        return self.home / ".local" / "state" / "corvane" / "preferences.sqlite3"

    def write_config(self, text):
        self.config_file.parent.mkdir(parents=True, exist_ok=True)
        self.config_file.write_text(text)

    def log_messages(self):
        if not self.log_file.exists():
            return []
        lines = self.log_file.read_bytes().decode().split("\r\n")
        return [line.split(" - ", 1)[1] if " - " in line else line for line in lines if line]

    def _db(self):
        self.database.parent.mkdir(parents=True, exist_ok=True)
        db = sqlite3.connect(self.database)
        db.execute("CREATE TABLE IF NOT EXISTS preferences(domain TEXT NOT NULL, key TEXT NOT NULL,"
                   " type TEXT NOT NULL, value, PRIMARY KEY(domain, key))")
        return db

    def play_agent(self):
        """Holds the agent's lock as a running agent that watches, so that Corvane starts none."""
        if self._agent_lock is None:
            self._agent_lock = hold_agent_lock(self.runtime)

    def set_focus(self, key, bundle_id, name, timestamp=None, agent=AGENT_INSTANCE):
        """Stores a focus record as a running agent that watches: its lock held, its id in the
        record (agent=None: a record of an agent that does not name itself)."""
        self.play_agent()
        fields = {"bundleIdentifier": bundle_id, "name": name,
                  "timestamp": (timestamp or time.time()) - REFERENCE_DATE}
        if agent:
            fields.update(agent=agent, sight="watching")
        record = json.dumps(fields, separators=(",", ":")).encode()
        with self._db() as db:
            db.execute("INSERT OR REPLACE INTO preferences VALUES(?, ?, 'data', ?)",
                       ("group.org.corvane.group", key, record))

    def set_pin(self, browser, at):
        with self._db() as db:
            db.execute("INSERT OR REPLACE INTO preferences VALUES(?, 'pinnedBrowser', 'string', ?)",
                       ("org.corvane.corvane-app", browser))
            db.execute("INSERT OR REPLACE INTO preferences VALUES(?, 'lastPinnedTime', 'date', ?)",
                       ("org.corvane.corvane-app", at))

    def preference(self, domain, key):
        if not self.database.exists():
            return None
        db = sqlite3.connect(f"file:{self.database}?mode=ro", uri=True)
        try:
            row = db.execute("SELECT type, value FROM preferences WHERE domain=? AND key=?",
                             (domain, key)).fetchone()
        finally:
            db.close()
        return row

    # Running ------------------------------------------------------------------------------
    def start(self, *links, display=None):
        return subprocess.Popen([str(CORVANE), *links], env=self.env(display),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run(self, *links, display=None, timeout=20):
        return subprocess.run([str(CORVANE), *links], env=self.env(display),
                              capture_output=True, text=True, timeout=timeout)
