"""The Debian package, built from this tree and installed on this machine: lintian finds no
error in it; installed, Corvane is one of the desktop's browsers before anyone runs it, opens a
link that xdg-open hands it through its desktop entry, draws a browser's SVG-only icon in its
picker, and has its manual pages and AppStream metadata; purged, it leaves nothing in /usr.

It installs into the real /usr with apt-get, so it runs as root, where CI runs it after the
other tests. The .deb is $CORVANE_DEB when that is set, else scripts/build-deb.sh builds it.
Everything a test runs as a user lives in a temporary HOME and XDG tree under its own Xvfb.
"""

import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from desktop import install_recording_browser, recorded_launches  # noqa: E402
from xsession import start_x_session, wait_for  # noqa: E402

PACKAGE = "corvane"
APP_ID = "org.corvane.corvane-app"
TRIPLET = subprocess.run(["dpkg-architecture", "-q", "DEB_HOST_MULTIARCH"], capture_output=True,
                         text=True, check=True).stdout.strip()
PRIVATE_LIBDIR = f"/usr/lib/{TRIPLET}/corvane"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# An icon colour that nothing else on the screen has: Corvane's palette is dark and amber.
MAGENTA_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect width="64" height="64" fill="#FF00FF"/>
</svg>
"""

_built = {}


def run(args, check=True, **options):
    """subprocess.run with the output captured as text; a failure shows that output."""
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=options.pop("timeout", 600),
                            **options)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                             f"{result.stdout}\n{result.stderr}")
    return result


def package_file():
    """The .deb under test, built once per run unless $CORVANE_DEB names one."""
    if "deb" not in _built:
        given = os.environ.get("CORVANE_DEB")
        if given:
            _built["deb"] = Path(given).resolve()
        else:
            output = run([ROOT / "scripts" / "build-deb.sh"], timeout=5400).stdout
            _built["deb"] = Path(output.strip().splitlines()[-1])
    deb = _built["deb"]
    if not deb.is_file():
        raise AssertionError(f"no package at {deb}")
    return deb


def is_installed():
    result = run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE], check=False)
    return result.returncode == 0 and result.stdout == "installed"


def apt_get(*args):
    return run(["apt-get", "-y", "--no-install-recommends", *args],
               env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def install_package():
    """Installs the package afresh (a copy of the same version already installed would stay)."""
    if is_installed():
        apt_get("purge", PACKAGE)
    # What the package needs must be installed already (scripts/install-deps.sh): a test never
    # reaches the network, so apt-get may install nothing but the package itself.
    planned = apt_get("install", "--simulate", package_file()).stdout
    others = [line.split()[1] for line in planned.splitlines()
              if line.startswith("Inst ") and line.split()[1] != PACKAGE]
    if others:
        raise AssertionError(f"packages the .deb needs are not installed: {' '.join(others)}")
    apt_get("install", package_file())
    if not is_installed():
        raise AssertionError("apt-get installed the package, but dpkg does not list it")


def purge_package():
    if run(["dpkg-query", "-W", PACKAGE], check=False).returncode == 0:
        apt_get("purge", PACKAGE)


def corvane_paths_in_usr():
    """Every path under /usr (but /usr/local, which no package owns) named after Corvane."""
    found = run(["find", "/usr", "-path", "/usr/local", "-prune", "-o", "-iname", "*corvane*",
                 "-print"], check=False).stdout
    return sorted(line for line in found.splitlines() if line)


def caches_naming_corvane():
    """The desktop and icon caches that the triggers rewrite, those that name Corvane's entry."""
    caches = [Path("/usr/share/applications/mimeinfo.cache"),
              Path("/usr/share/icons/hicolor/icon-theme.cache")]
    return [str(c) for c in caches if c.exists() and APP_ID.encode() in c.read_bytes()]


class RedirectServer:
    """A short link on the loopback interface: /short redirects to /final on another host
    name for the same server, which answers."""

    def __enter__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_HEAD(self):
                if self.path == "/short":
                    self.send_response(301)
                    self.send_header("Location",
                                     f"http://127.0.0.1:{self.server.server_port}/final")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_HEAD

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class PackageFileTest(unittest.TestCase):
    """The .deb itself, before it is installed."""

    @classmethod
    def setUpClass(cls):
        cls.deb = package_file()
        cls.contents = run(["dpkg-deb", "--contents", cls.deb]).stdout
        # ./usr/bin/corvane -> /usr/bin/corvane, directories with their slash.
        cls.paths = [line.split(None, 5)[5].split(" -> ")[0].removeprefix(".")
                     for line in cls.contents.splitlines()]

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name]).stdout.strip()

    def test_lintian_finds_no_error(self):
        result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", self.deb],
                     check=False)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_dependencies_are_computed_and_name_what_is_loaded_at_run_time(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        # Every package an item names, alternatives too. Debian 13 renamed some libraries for
        # 64-bit time (libcurl4t64): the same library.
        depends = {re.sub(r"t64$", "", re.split(r"[\s(]", alternative.strip())[0])
                   for item in self.field("Depends").split(",")
                   for alternative in item.split("|")}
        for library in ("libc6",            # corvane and corvane-agent (shlibdeps)
                        "libcurl4",         # the expansion module (shlibdeps)
                        "libqt6quick6",     # the window library (shlibdeps)
                        "libxcb1",
                        "libpcre2-8-0",     # link patterns' regular expressions, by name
                        "qml6-module-qtquick",
                        "qml6-module-qtquick-controls",  # the settings window, by import
                        "qt6-wayland"):
            self.assertIn(library, depends)
        # SVG icons: a Qt plugin, loaded by name, whose package differs between Qt releases.
        plugin = f"/usr/lib/{TRIPLET}/qt6/plugins/iconengines/libqsvgicon.so"
        owner = run(["dpkg-query", "-S", plugin]).stdout.split(":")[0]
        self.assertIn(owner, depends, f"{plugin} comes with {owner}")

    def test_installs_under_usr_with_private_libraries_and_no_autostart(self):
        files = [p for p in self.paths if not p.endswith("/")]
        outside = [p for p in files if not p.startswith("/usr/")]
        self.assertEqual(outside, [], "everything is installed under /usr")
        for expected in ("/usr/bin/corvane", "/usr/bin/corvane-agent",
                         f"{PRIVATE_LIBDIR}/libcorvane_ui.so",
                         f"{PRIVATE_LIBDIR}/libcorvane_resolver.so",
                         "/usr/share/corvane/default.toml",
                         "/usr/share/corvane/kwin/corvane-focus.js",
                         f"/usr/share/applications/{APP_ID}.desktop",
                         f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                         f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                         "/usr/share/man/man1/corvane.1.gz",
                         "/usr/share/man/man1/corvane-agent.1.gz",
                         "/usr/share/man/man5/corvane.toml.5.gz",
                         "/usr/share/doc/corvane/copyright",
                         "/usr/lib/systemd/user/corvane-agent.service"):
            self.assertIn(expected, files)
        for size in ICON_SIZES:
            self.assertIn(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png", files)
        public = [p for p in files
                  if re.fullmatch(rf"/usr/lib/({re.escape(TRIPLET)}/)?[^/]+\.so[.0-9]*", p)]
        self.assertEqual(public, [], "no library in the public library directories")
        self.assertEqual([p for p in self.paths if "autostart" in p or ".wants/" in p], [],
                         "nothing starts the agent for users who never run Corvane")

    def test_metadata_desktop_entry_and_icons_agree(self):
        with tempfile.TemporaryDirectory(prefix="corvane-deb-") as tree:
            run(["dpkg-deb", "--extract", self.deb, tree])
            root = Path(tree)
            # validate-tree also checks that the metadata's desktop entry and icon are there.
            run(["appstreamcli", "validate-tree", "--no-net", root])
            metainfo = (root / f"usr/share/metainfo/{APP_ID}.metainfo.xml").read_text()
            self.assertIn("<category>WebBrowser</category>", metainfo)
            self.assertRegex(metainfo, r"<screenshot type=\"default\">\s*<caption>")
            run(["desktop-file-validate", root / f"usr/share/applications/{APP_ID}.desktop"])
            for size in ICON_SIZES:
                png = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
                self.assertEqual(run(["identify", "-format", "%wx%h", png]).stdout,
                                 f"{size}x{size}")


class InstalledPackageTest(unittest.TestCase):
    """The package installed with apt-get, as a user would."""

    @classmethod
    def setUpClass(cls):
        install_package()
        cls.addClassCleanup(purge_package)

    def clean_env(self, home, **extra):
        """A user's environment that has never run anything: no XDG folders of its own."""
        return {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8",
                "XDG_DATA_HOME": str(home / ".local/share"),
                "XDG_CONFIG_HOME": str(home / ".config"), **extra}

    def test_is_a_registered_browser_before_anything_is_run(self):
        with tempfile.TemporaryDirectory(prefix="corvane-home-") as home:
            for scheme in ("https", "http"):
                result = run(["gio", "mime", f"x-scheme-handler/{scheme}"],
                             env=self.clean_env(Path(home)), check=False)
                registered = result.stdout.split("Registered applications:")[-1]
                registered = registered.split("Recommended applications:")[0]
                self.assertIn(f"{APP_ID}.desktop", registered.split(), result.stdout)
        # Both caches were rebuilt by the triggers of the folders the package installs into.
        self.assertEqual(caches_naming_corvane(),
                         ["/usr/share/applications/mimeinfo.cache",
                          "/usr/share/icons/hicolor/icon-theme.cache"])

    def test_manual_pages_and_metadata_are_found(self):
        for args, page in ((["corvane"], "/usr/share/man/man1/corvane.1.gz"),
                           (["corvane-agent"], "/usr/share/man/man1/corvane-agent.1.gz"),
                           (["5", "corvane.toml"], "/usr/share/man/man5/corvane.toml.5.gz")):
            with self.subTest(page=page):
                self.assertEqual(run(["man", "-w", *args]).stdout.strip(), page)
        text = run(["man", "corvane.toml"], env={**os.environ, "MANWIDTH": "100"}).stdout
        for key in ("useOnlyRunningBrowsers", "stripTrackingAttributes", "expandShortenURLs",
                    "pinningSeconds", "logLevel", "shortcut", "domains", "apps", "default",
                    "hidden", "arguments", "HOW A BROWSER IS CHOSEN"):
            self.assertIn(key, text)
        run(["appstreamcli", "validate", "--no-net",
             f"/usr/share/metainfo/{APP_ID}.metainfo.xml"])

    def test_first_start_without_browsers_copies_the_installed_default(self):
        # Found relative to /usr/bin/corvane, in /usr/share/corvane: the same lookup as in the
        # build tree.
        with tempfile.TemporaryDirectory(prefix="corvane-home-") as home:
            home = Path(home)
            (home / "run").mkdir(mode=0o700)
            (home / "no-browsers").mkdir()
            result = run(["corvane", "https://nowhere.test/"], check=False, timeout=60,
                         env=self.clean_env(home, XDG_RUNTIME_DIR=str(home / "run"),
                                            XDG_DATA_DIRS=str(home / "no-browsers")))
            # No browser and no display: the link cannot be delivered.
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual((home / ".config/corvane/.corvane.toml").read_text(),
                             Path("/usr/share/corvane/default.toml").read_text())

    def test_link_expansion_loads_its_module_from_the_private_directory(self):
        with tempfile.TemporaryDirectory(prefix="corvane-home-") as home, \
                RedirectServer() as server:
            home = Path(home)
            applications = home / "share" / "applications"
            applications.mkdir(parents=True)
            for name in ("org.example.Loopback", "org.example.Other"):
                install_recording_browser(applications, home, name)
            config = home / ".config" / "corvane" / ".corvane.toml"
            config.parent.mkdir(parents=True)
            config.write_text(
                'expandShortenURLs = true\n\n'
                '[[browsers]]\nname = "org.example.Loopback"\nshortcut = "l"\n'
                'domains = ["127.0.0.1"]\n\n'
                '[[browsers]]\nname = "org.example.Other"\nshortcut = "o"\ndefault = true\n')
            short = f"http://localhost:{server.port}/short"
            result = run(["corvane", "explain", "--json", short], check=False, timeout=60,
                         env=self.clean_env(home, XDG_DATA_DIRS=str(home / "share")))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            report = json.loads(result.stdout)
            self.assertEqual(report["expansion"].get("result"),
                             f"http://127.0.0.1:{server.port}/final", report["expansion"])
            self.assertEqual(report["result"]["browser"], "org.example.Loopback")

    def test_nothing_outside_usr_and_no_autostart(self):
        files = run(["dpkg-query", "-L", PACKAGE]).stdout.split()
        self.assertEqual([f for f in files if f != "/." and not f.startswith("/usr")], [])
        self.assertFalse(any(Path("/etc/xdg/autostart").glob("*corvane*")))


class InstalledCorvaneSessionTest(unittest.TestCase):
    """The installed program in a private X session, started the way the desktop starts it."""

    @classmethod
    def setUpClass(cls):
        install_package()
        cls.addClassCleanup(purge_package)

    def setUp(self):
        self.session = start_x_session()
        self.addCleanup(self.session.stop)
        self.launches = self.session.root / "launches"
        self.launches.mkdir()
        self.applications = self.session.data_dir / "applications"
        # The agent switched off as a user can: Corvane then leaves it alone, and nothing the
        # test did not start itself outlives it.
        autostart = self.session.config_home / "autostart"
        autostart.mkdir()
        (autostart / "org.corvane.agent.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Corvane Agent\nExec=corvane-agent\n"
            "Hidden=true\n")

    def extra_env(self):
        """What the session's programs get besides its own environment: the system's data
        folder after the session's (the installed entry, icons and themes) and no build tree
        in PATH, so `corvane` is the installed one."""
        return {"PATH": "/usr/bin:/bin", "XDG_DATA_DIRS": f"{self.session.data_dir}:/usr/share",
                "CORVANE_TEST_LAUNCHES": str(self.launches)}

    def env(self):
        return self.session.env(**self.extra_env())

    def add_browser(self, desktop_id, icon=None):
        install_recording_browser(self.applications, self.session.root, desktop_id)
        if icon:
            entry = self.applications / f"{desktop_id}.desktop"
            entry.write_text(entry.read_text().replace("Icon=web-browser", f"Icon={icon}"))

    def test_xdg_open_reaches_the_browser_through_the_installed_entry(self):
        self.add_browser("org.example.Work")
        self.add_browser("org.example.Home")
        self.session.write_config(
            '[[browsers]]\nname = "org.example.Work"\nshortcut = "w"\ndomains = ["work.test"]\n\n'
            '[[browsers]]\nname = "org.example.Home"\nshortcut = "h"\ndefault = true\n')
        env = self.env()
        run(["xdg-settings", "set", "default-web-browser", f"{APP_ID}.desktop"], env=env)
        self.assertEqual(run(["xdg-settings", "get", "default-web-browser"], env=env).stdout.strip(),
                         f"{APP_ID}.desktop")

        links = ["https://work.test/report?utm_source=mail", "https://elsewhere.test/page"]
        for link in links:
            # Output to a file: a pipe would stay open in whatever the link started.
            with open(self.session.root / "xdg-open.out", "ab") as out:
                status = subprocess.run(["xdg-open", link], env=env, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=out, timeout=60).returncode
            self.assertEqual(status, 0, (self.session.root / "xdg-open.out").read_text())
        self.assertEqual(recorded_launches(self.launches, 2, timeout=20),
                         [["org.example.Work", "https://work.test/report?utm_source=mail"],
                          ["org.example.Home", "https://elsewhere.test/page"]])
        log = (self.session.home / ".corvane.log").read_text()
        self.assertIn("force-opening https://work.test/report", log)

    def test_picker_draws_an_svg_only_theme_icon_in_a_window_of_its_own_identity(self):
        icons = self.session.data_dir / "icons" / "hicolor" / "scalable" / "apps"
        icons.mkdir(parents=True)
        (icons / "org.example.SvgOnly.svg").write_text(MAGENTA_SVG)
        self.add_browser("org.example.SvgOnly", icon="org.example.SvgOnly")
        self.add_browser("org.example.Other")
        self.session.write_config(
            '[[browsers]]\nname = "org.example.SvgOnly"\nshortcut = "s"\n\n'
            '[[browsers]]\nname = "org.example.Other"\nshortcut = "o"\n')

        corvane = self.session.start(["corvane", "https://undecided.test/"], **self.extra_env())

        def picker():
            self.assertIsNone(corvane.poll(), corvane.stderr_path.read_text(errors="replace"))
            ids = self.session.xdotool("search", "--onlyvisible", "--pid", str(corvane.pid),
                                       check=False).stdout.split()
            return int(ids[0]) if ids else None
        window = wait_for(picker, timeout=30, what="the picker window")

        shot = self.session.root / "picker.rgb"

        def magenta_pixels():
            run(["import", "-window", "root", "-depth", "8", f"rgb:{shot}"],
                env=self.session.env(), timeout=30)
            data = shot.read_bytes()
            return sum(1 for i in range(0, len(data) - 2, 3)
                       if data[i] > 230 and data[i + 1] < 30 and data[i + 2] > 230)
        # Mapped is not yet drawn, and the icons come after the first frame. Without Qt's SVG
        # plugin the picker shows its fallback globe in place of the magenta square.
        wait_for(lambda: magenta_pixels() > 400, timeout=20, interval=0.5,
                 what="the SVG-only icon drawn in the picker")

        # The window names the installed entry (its class is the entry's StartupWMClass) and
        # carries Corvane's icon, whose amber strokes are in the first image of _NET_WM_ICON.
        entry = Path(f"/usr/share/applications/{APP_ID}.desktop").read_text()
        wm_class = re.search(r"^StartupWMClass=(.*)$", entry, re.M).group(1)
        def window_properties():
            out = run(["xprop", "-notype", "-id", window, "WM_CLASS", "32c", "_NET_WM_ICON"],
                      env=self.session.env()).stdout
            return out if "_NET_WM_ICON =" in out else None
        # The icon follows the first frame.
        properties = wait_for(window_properties, timeout=10, what="the window's icon")
        self.assertIn(f'WM_CLASS = "corvane", "{wm_class}"', properties)
        icon = re.search(r"_NET_WM_ICON = ([\d, ]+)", properties)
        self.assertIsNotNone(icon, properties)
        numbers = [int(n) for n in icon.group(1).split(",")]
        width, height, argb = numbers[0], numbers[1], numbers[2:2 + numbers[0] * numbers[1]]
        amber = [p for p in argb
                 if abs((p >> 16 & 0xFF) - 0xE0) < 24 and abs((p >> 8 & 0xFF) - 0xAB) < 24
                 and (p & 0xFF) < 40 and p >> 24 > 200]
        self.assertGreater(len(amber), width * height // 20, f"{width}x{height} window icon")

        self.session.activate(window)
        self.session.xdotool("key", "s")
        self.assertEqual(corvane.wait(timeout=20), 0)
        self.assertEqual(recorded_launches(self.launches, 1, timeout=10),
                         [["org.example.SvgOnly", "https://undecided.test/"]])


class PurgeTest(unittest.TestCase):
    def test_purge_leaves_nothing_in_usr(self):
        install_package()
        self.assertTrue(corvane_paths_in_usr(), "the package installed files")
        files = run(["dpkg-query", "-L", PACKAGE]).stdout.split()
        apt_get("purge", PACKAGE)
        self.assertFalse(is_installed())
        self.assertEqual(run(["dpkg-query", "-W", PACKAGE], check=False).returncode, 1,
                         "dpkg keeps no record of the purged package")
        self.assertEqual(corvane_paths_in_usr(), [])
        left = [f for f in files if not Path(f).is_dir() and os.path.lexists(f)]
        self.assertEqual(left, [])
        self.assertEqual(caches_naming_corvane(), [], "the triggers rebuilt the caches")


if __name__ == "__main__":
    unittest.main()
