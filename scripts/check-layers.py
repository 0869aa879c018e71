#!/usr/bin/env python3
"""Fails when a file includes from a layer above its own.

The layers, lowest first: core/ (no Qt, GLib, X11 or Wayland), platform/, then the two programs
app/ and agent/, which do not include each other. A quoted include is resolved as the compiler
would (beside the file, then from each layer's include root), so a path that climbs up is caught
whatever its spelling. Usage: check-layers.py [SOURCE_ROOT]; exit status 1 with one line per
offending include.
"""
import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The libraries that the core must do without: the windows', the desktop's and the display's.
FORBIDDEN_IN_CORE = re.compile(
    r"^(Q[A-Za-z]*(/|$)|qt|glib|gio|gobject|X11/|xcb/|wayland-|gtk|gdk|dbus)")

# What each layer may include, and where its quoted includes are looked up.
ALLOWED = {
    "core": {"core"},
    "platform": {"core", "platform"},
    "app": {"core", "platform", "app"},
    "agent": {"core", "platform", "agent"},
}


def layer_of(path: Path, root: Path):
    parts = path.relative_to(root).parts
    return parts[0] if parts and parts[0] in ALLOWED else None


def resolve(name: str, source: Path, root: Path):
    """The file a quoted include names, or None for one the build generates or a library has."""
    candidates = [source.parent / name, root / "core" / name, root / "app" / name, root / name,
                  root / "agent" / name]
    for candidate in candidates:
        if candidate.is_file():
            return candidate.resolve()
    return None


def problems(root: Path):
    root = root.resolve()
    for layer in ALLOWED:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
                continue
            for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, name = match.groups()
                where = f"{source.relative_to(root)}:{number}"
                if layer == "core" and FORBIDDEN_IN_CORE.match(name):
                    yield f"{where}: the core includes <{name}>"
                    continue
                if quote != '"':
                    continue
                target = resolve(name, source, root)
                if target is None:
                    continue
                target_layer = layer_of(target, root)
                if target_layer is not None and target_layer not in ALLOWED[layer]:
                    yield (f'{where}: {layer}/ includes "{name}" from {target_layer}/, '
                           f"a layer above it")


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    found = list(problems(root))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
