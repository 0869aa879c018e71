#!/usr/bin/env bash
# Installs what the project needs, builds it and starts Corvane with any links given.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
else
  sudo bash scripts/install-deps.sh
fi

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
exec ./build/dev/bin/corvane "$@"
