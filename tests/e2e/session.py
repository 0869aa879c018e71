"""What every end-to-end session shares: a temporary HOME and XDG tree, the programs started in
it, and the preferences database they write.

Nothing here touches the real user's files: every path lives under a temporary directory and
every process started is stopped, by its pid, in DesktopSession.stop().
"""

import atexit
import json
import os
import pwd
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import tempfile
import time
from pathlib import Path

REFERENCE_DATE_OFFSET = 978307200.0  # seconds from 1970-01-01 to 2001-01-01 UTC
SHARED_SUITE = "group.org.corvane.group"
TEST_USER = "corvane-e2e"

# A private session bus for a test (format with socket=PATH): nothing in it is activated on
# demand (no service folders), and everyone on it may own names and watch (dbus-monitor).
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

def build_dir():
    value = os.environ.get("CORVANE_BUILD_DIR")
    if not value:
        raise RuntimeError("CORVANE_BUILD_DIR is not set (run the tests through ctest)")
    return Path(value)


SOURCE_ROOT = Path(__file__).resolve().parents[2]
_stage = None


def _open_to_others(path):
    """True when every folder down to `path` lets any account through."""
    return all(os.stat(folder).st_mode & stat.S_IXOTH for folder in Path(path).parents)


def reachable(path):
    """`path` where a session's ordinary account can run or read it. A checkout may sit in a
    home of mode 700, whose mode is its owner's to keep: what that account needs is then copied,
    once a run, to a folder under /tmp that everyone may read (a program with the libraries and
    data it finds beside it, a test file with its whole folder, so that its modules still find
    each other). Anywhere else the path is used as it is."""
    global _stage
    path = Path(path).resolve()
    if _open_to_others(path):
        return path
    build = Path(os.environ.get("CORVANE_BUILD_DIR", SOURCE_ROOT / "build" / "dev")).resolve()
    if path.is_relative_to(build):
        base, kind = build, "build"
        pieces = [path, build / "lib", build / "share"]
    elif path.is_relative_to(SOURCE_ROOT):
        base, kind = SOURCE_ROOT, "source"
        pieces = [path.parent if path.is_file() else path]
    else:
        return path
    if _stage is None:
        _stage = Path(tempfile.mkdtemp(prefix="corvane-e2e-stage-"))
        atexit.register(shutil.rmtree, _stage, True)
    for piece in pieces:
        copy = _stage / kind / piece.relative_to(base)
        if copy.exists() or not piece.exists():
            continue
        copy.parent.mkdir(parents=True, exist_ok=True)
        if piece.is_dir():
            shutil.copytree(piece, copy, symlinks=True)
        else:
            shutil.copy2(piece, copy)
    # Readable by all, and what runs runnable by all; the folders open to all.
    for folder, _, files in os.walk(_stage):
        os.chmod(folder, 0o755)
        for name in files:
            file = Path(folder) / name
            if not file.is_symlink():
                mode = file.stat().st_mode
                os.chmod(file, mode | 0o444 | (0o111 if mode & stat.S_IXUSR else 0))
    return _stage / kind / path.relative_to(base)


def binary(name):
    return reachable(build_dir() / "bin" / name)


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls until predicate() returns a truthy value, which is returned; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop_process(process, timeout=5.0):
    """SIGTERM, then SIGKILL if it lingers; returns the exit status."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def unprivileged_user():
    """(uid, gid) of an ordinary account to run a session under: the caller's own when it is
    not root, else the test account, created on first use (compositors such as Sway refuse to
    run as root)."""
    if os.geteuid() != 0:
        return os.geteuid(), os.getegid()
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        result = subprocess.run(
            ["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
             "--shell", "/usr/sbin/nologin", "--user-group", TEST_USER],
            capture_output=True, text=True)
        # Another test run may have created it in between.
        if result.returncode not in (0, 9):
            raise RuntimeError(f"cannot create the test user: {result.stderr.strip()}")
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


class DesktopSession:
    """A temporary HOME and XDG tree; with `unprivileged`, the tree belongs to an ordinary
    account and every program of the session runs as that account."""

    def __init__(self, unprivileged=False):
        self.user = unprivileged_user() if unprivileged else None
        self.root = Path(tempfile.mkdtemp(prefix="corvane-e2e-"))
        self.home = self.root / "home"
        self.data_home = self.home / ".local" / "share"
        self.data_dir = self.root / "share"
        self.config_home = self.home / ".config"
        self.state_home = self.home / ".local" / "state"
        self.runtime_dir = self.root / "run"
        for directory in (self.data_home / "applications", self.data_dir / "applications",
                          self.config_home, self.state_home):
            directory.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        self.processes = []
        if self.user:
            os.chmod(self.root, 0o755)
            self.give_to_user(self.root)

    def give_to_user(self, path):
        """Hands a file or folder (and what it holds) the test wrote to the session's account."""
        if not self.user:
            return
        path = Path(path)
        uid, gid = self.user
        os.chown(path, uid, gid, follow_symlinks=False)
        if path.is_dir() and not path.is_symlink():
            for inner, directories, files in os.walk(path):
                for name in directories + files:
                    os.chown(os.path.join(inner, name), uid, gid, follow_symlinks=False)

    # --- environment -------------------------------------------------------------------

    def env(self, **extra):
        """The environment of a program run inside the session (no inherited XDG values)."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_DATA_DIRS": str(self.data_dir),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CONFIG_DIRS": str(self.root / "etc-xdg"),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(extra)
        return {key: value for key, value in env.items() if value is not None}

    def add_desktop_entry(self, desktop_id, name, exec_line=None, system=False, **keys):
        """Writes <desktop_id>.desktop into the user's (or the system's) applications folder."""
        folder = (self.data_dir if system else self.data_home) / "applications"
        lines = ["[Desktop Entry]", "Type=Application", f"Name={name}",
                 f"Exec={exec_line or desktop_id.lower() + '-app %u'}"]
        lines += [f"{key}={value}" for key, value in keys.items()]
        path = folder / f"{desktop_id}.desktop"
        path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        self.give_to_user(path)
        return path

    def write_config(self, text):
        """Writes Corvane's configuration file."""
        path = self.config_home / "corvane" / ".corvane.toml"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        self.give_to_user(path.parent)
        return path

    # --- programs ------------------------------------------------------------------------

    def popen(self, args, env, **options):
        """subprocess.Popen as the session's account; the process is stopped with the session."""
        if self.user:
            options.setdefault("user", self.user[0])
            options.setdefault("group", self.user[1])
            options.setdefault("extra_groups", [])
            # Not the test's own folder, which may be out of that account's reach.
            options.setdefault("cwd", self.root)
        options.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen([str(a) for a in args], env=env, **options)
        self.processes.append(process)
        return process

    def start(self, args, **extra_env):
        """Starts a program in the session; its output goes to files, its error output's path is
        `stderr_path` on the returned process."""
        name = Path(args[0]).name
        out_path = self.root / f"{name}-{len(self.processes)}.out"
        err_path = self.root / f"{name}-{len(self.processes)}.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = self.popen(args, self.env_for_start(**extra_env), stdout=out, stderr=err)
        process.stderr_path = err_path
        process.stdout_path = out_path
        return process

    def env_for_start(self, **extra_env):
        return self.env(**extra_env)

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
            if process.stdout:
                process.stdout.close()
        self.processes = []
        # An agent that corvane started is nobody's child: ended by the pid holding its lock.
        holder = lock_holder(self.runtime_dir / "corvane" / "agent.lock")
        if holder:
            try:
                os.kill(holder, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.stop_servers()
        shutil.rmtree(self.root, ignore_errors=True)

    def stop_servers(self):
        """Ends what the session runs on (display server, bus); after its programs."""

    # --- preferences ----------------------------------------------------------------------
    @property
    def preferences_path(self):
        return self.home / ".local" / "state" / "corvane" / "preferences.sqlite3"

    def log_tail(self, lines=15):
        """The last lines of Corvane's log, for failure messages."""
        log = self.home / ".corvane.log"
        if not log.exists():
            return "(no log)"
        return "\n".join(log.read_text(errors="replace").splitlines()[-lines:])

    def shared_rows(self):
        """{key: (type, raw value)} of the shared suite, read-only; {} without a database."""
        if not self.preferences_path.exists():
            return {}
        connection = sqlite3.connect(f"file:{self.preferences_path}?mode=ro", uri=True,
                                     timeout=5)
        try:
            try:
                rows = connection.execute(
                    "SELECT key, type, value FROM preferences WHERE domain = ?",
                    (SHARED_SUITE,)).fetchall()
            except sqlite3.OperationalError as error:
                if "no such table" in str(error):
                    return {}
                raise
        finally:
            connection.close()
        return {key: (kind, value) for key, kind, value in rows}

    def focus_records(self):
        """{"current-app": record, "previous-app": record}, each decoded from its JSON bytes."""
        records = {}
        for key, (kind, value) in self.shared_rows().items():
            if key in ("current-app", "previous-app"):
                if kind != "data" or not isinstance(value, bytes):
                    raise AssertionError(f"{key} is stored as {kind}/{type(value).__name__}")
                records[key] = json.loads(value.decode("utf-8"))
        return records


class SessionBusCalls:
    """gdbus on a session's private session bus, as the session's account (for sessions whose
    env() names that bus)."""

    def gdbus(self, *args, check=True, timeout=20):
        """gdbus with these arguments -> CompletedProcess."""
        uid, gid = self.user
        result = subprocess.run(["gdbus", *args], env=self.env(), user=uid, group=gid,
                                extra_groups=[], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"gdbus {' '.join(args)} failed: {result.stderr.strip()}")
        return result

    def call(self, destination, path, method, *args, check=True):
        """A method call on the session bus; the reply as gdbus prints it (arguments in
        GVariant text form where their type would be ambiguous)."""
        return self.gdbus("call", "--session", "--dest", destination, "--object-path", path,
                          "--method", method, *args, check=check)

    def name_owner(self, name):
        """The unique name owning `name` on the session bus, or None."""
        result = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetNameOwner", name, check=False)
        match = re.search(r"'([^']*)'", result.stdout) if result.returncode == 0 else None
        return match.group(1) if match else None


def lock_holder(lock_file):
    """The pid of the process holding a flock on `lock_file` (as /proc/locks lists it), or
    None: how a test finds an agent it did not start, to end it by its pid."""
    try:
        inode = Path(lock_file).stat().st_ino
    except OSError:
        return None
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            if "FLOCK" in fields and "->" not in fields and fields[-3].endswith(f":{inode}"):
                return int(fields[-4])
    return None


def agent_is_listening(pid):
    """True once the agent has set up its stop-signal descriptor, its last step before it
    waits for window changes."""
    fd_dir = Path(f"/proc/{pid}/fd")
    try:
        for fd in fd_dir.iterdir():
            try:
                if os.readlink(fd) == "anon_inode:[signalfd]":
                    return True
            except OSError:
                continue
    except OSError:
        return False
    return False
