#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang with ASan, UBSan and assertions) and
# runs each for a while on a copy of its corpus, fuzz/corpus/TARGET/, with its dictionary
# fuzz/TARGET.dict. A crash, a sanitizer report, a leak, a timeout or a broken property of any
# target fails the run; its input is kept and its path printed.
#
#   scripts/fuzz.sh [--merge] [SECONDS-PER-TARGET] [TARGET...]
#
# SECONDS-PER-TARGET defaults to 20 (enough for CI to replay every corpus and look a little
# further); TARGETs default to every fuzz target built (fuzz_config_parser -> config_parser).
# --merge writes the inputs that reached new code back into fuzz/corpus/TARGET/ afterwards;
# without it the repository's corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
fi
seconds=20
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CORVANE_FUZZ_BUILD_JOBS:-$(nproc)}"

bin=build/fuzz/fuzz
built=()
for f in "$bin"/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] && built+=("${f##*/fuzz_}")
done
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${built[@]}")
fi

# Symbolized reports need llvm-symbolizer; clang-14's is not on PATH under that name.
for symbolizer in "$(command -v llvm-symbolizer || true)" /usr/lib/llvm-14/bin/llvm-symbolizer; do
  if [ -n "$symbolizer" ] && [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    break
  fi
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz.XXXXXX")
passed=0
failed=0
for target in "${targets[@]}"; do
  program="$bin/fuzz_$target"
  if [ ! -x "$program" ]; then
    echo "fuzz: no target $target; built:" "${built[@]}" >&2
    exit 2
  fi
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/found"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -R "fuzz/corpus/$target/." "$dir/corpus/"
  fi
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$dir/found/")
  if [ -f "fuzz/$target.dict" ]; then
    options+=(-dict="fuzz/$target.dict")
  fi
  echo "fuzz: $target for ${seconds}s"
  if "$program" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    echo "fuzz: $target passed, ${runs:-?} executions"
    passed=$((passed + 1))
    if [ "$merge" -eq 1 ]; then
      mkdir -p "fuzz/corpus/$target"
      "$program" -merge=1 "fuzz/corpus/$target" "$dir/corpus" >"$dir/merge.log" 2>&1
      echo "fuzz: $target corpus merged into fuzz/corpus/$target"
    fi
  else
    echo "fuzz: $target FAILED; its log ends:" >&2
    grep -v -E '^#[0-9]+|NEW_FUNC' "$dir/log" | tail -n 40 >&2
    for input in "$dir"/found/*; do
      [ -e "$input" ] && echo "fuzz: input kept at $input (replay: $program $input)" >&2
    done
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: logs and inputs are in $work" >&2
  exit 1
fi
rm -rf "$work"
