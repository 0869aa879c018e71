#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: unit tests, the end-to-end
# tests under their own Xvfb, and the core tests again under ASan/UBSan.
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
