#!/usr/bin/env bash
# Rewrites app/corvane.symbol-order: the functions `corvane` runs for a link that a rule decides,
# which lld then places side by side (docs/start-up.md says what that saves and how to measure
# it). Run it after changes on that path, with a build that has the benchmarks, and rebuild:
#
#   scripts/update-symbol-order.sh [BUILD_DIR]     (default: build/dev)
#
# Needs valgrind and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
profile=$(mktemp)
list=$(mktemp)
trap 'rm -f "$profile" "$list"' EXIT

"$build/bin/corvane_launch_bench" --once-under valgrind --quiet --tool=callgrind --demangle=no \
  --compress-strings=no --compress-pos=no --callgrind-out-file="$profile"

python3 - "$profile" "$(readlink -f "$build/bin/corvane")" >"$list" <<'PY'
import re
import sys

profile, program = sys.argv[1], sys.argv[2]
current_object = None
seen = set()
for line in open(profile, encoding="utf-8", errors="replace"):
    if line.startswith("ob="):
        current_object = line[3:].strip()
    elif line.startswith("fn=") and current_object == program:
        # Callgrind marks recursion depth with 'N and names code it has no symbol for in
        # parentheses or by address; the linker knows only the symbol names.
        name = re.sub(r"'\d+$", "", line[3:].strip())
        if name and name not in seen and not name.startswith(("0x", "(")):
            seen.add(name)
            print(name)
PY
if [ ! -s "$list" ]; then
  echo "update-symbol-order.sh: callgrind recorded no function of $build/bin/corvane" >&2
  exit 1
fi
cp "$list" "$root/app/corvane.symbol-order"
echo "app/corvane.symbol-order: $(wc -l <"$root/app/corvane.symbol-order") functions"
