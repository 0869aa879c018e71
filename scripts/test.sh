#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: unit tests, the end-to-end
# tests under their own Xvfb, the core tests again under ASan/UBSan, the fuzz targets briefly,
# the Debian package, and then the desktops and the package again on Debian 13.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
else
  sudo bash scripts/install-deps.sh
fi

# Before anything is built: nothing includes from a layer above its own.
python3 scripts/check-layers.py

jobs=$(nproc)
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target corvane_core_tests corvane_platform_tests
ctest --preset asan -j "$jobs" -R '^[A-Za-z]+Test'

# Each fuzz target briefly, from its corpus (scripts/fuzz.sh LONGER for a long run).
bash scripts/fuzz.sh 15

# The Debian package: built in build/package, checked with lintian, installed, run under Xvfb,
# purged.
python3 -m unittest discover -v -s tests/package

# Debian 13 in a chroot kept between runs: the agent on KWin 6, GNOME Shell 48, labwc and Sway,
# the windows on Wayland and the package, built with g++ 14 and Qt 6.8 (scripts/trixie.sh).
if [ "$(id -u)" -eq 0 ]; then
  CORVANE_JOBS=$jobs bash scripts/trixie.sh
else
  sudo CORVANE_JOBS="$jobs" bash scripts/trixie.sh
fi
