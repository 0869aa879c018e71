"""The layer check: what it must refuse and what it must let through, on a small tree."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

# Files every tree has, so that quoted includes resolve as they do in the real one.
TREE = {
    "core/Log.h": "",
    "core/config/Config.h": "",
    "platform/UiEntry.h": "",
    "platform/linux/Launcher.h": "",
    "app/ui/UiServices.h": "",
    "app/cli/Explain.h": "",
    "agent/FocusSource.h": "",
}


class CheckLayersTest(unittest.TestCase):
    def check(self, file, include):
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            for name, text in {**TREE, file: f"{include}\nint x;\n"}.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            return subprocess.run([sys.executable, str(CHECKER), str(root)],
                                  capture_output=True, text=True)

    def test_includes_from_above_are_refused_and_the_rest_pass(self):
        cases = [
            # file, include, refused
            ("core/routing/A.cpp", '#include "config/Config.h"', False),
            ("core/routing/A.cpp", '#include "Log.h"', False),
            ("core/routing/A.cpp", "#include <string>", False),
            ("core/routing/A.cpp", "#include <nlohmann/json.hpp>", False),
            ("core/routing/A.cpp", '#include "platform/UiEntry.h"', True),
            ("core/routing/A.cpp", '#include "ui/UiServices.h"', True),
            ("core/routing/A.cpp", '#include "../../app/cli/Explain.h"', True),
            ("core/routing/A.cpp", '#include "../../agent/FocusSource.h"', True),
            ("core/routing/A.cpp", "#include <QObject>", True),
            ("core/routing/A.cpp", "#include <QtCore/qstring.h>", True),
            ("core/routing/A.cpp", "#include <glib.h>", True),
            ("core/routing/A.cpp", "#include <gio/gio.h>", True),
            ("core/routing/A.cpp", "#include <X11/Xlib.h>", True),
            ("core/routing/A.cpp", "#include <xcb/xcb.h>", True),
            ("core/routing/A.cpp", "#include <wayland-client.h>", True),
            ("platform/B.cpp", '#include "config/Config.h"', False),
            ("platform/B.cpp", '#include "platform/linux/Launcher.h"', False),
            ("platform/B.cpp", "#include <glib.h>", False),
            ("platform/B.cpp", '#include "ui/UiServices.h"', True),
            ("platform/linux/C.cpp", '#include "../../agent/FocusSource.h"', True),
            ("app/D.cpp", '#include "platform/UiEntry.h"', False),
            ("app/D.cpp", '#include "../agent/FocusSource.h"', True),
            ("agent/E.cpp", '#include "platform/linux/Launcher.h"', False),
            ("agent/E.cpp", '#include "ui/UiServices.h"', True),
        ]
        for file, include, refused in cases:
            with self.subTest(file=file, include=include):
                result = self.check(file, include)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout)
                if refused:
                    self.assertIn(file + ":1:", result.stdout)

    def test_the_project_keeps_its_layers(self):
        result = subprocess.run([sys.executable, str(CHECKER)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
