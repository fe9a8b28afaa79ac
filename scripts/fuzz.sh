#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; scripts/build.sh fuzz) and runs one or all of
# them for the given time each:
#
#   scripts/fuzz.sh [target|all] [seconds]     (default: all, 600)
#
# The corpora in the tree (tests/fuzz/corpus/<target>) are read, never
# written: new inputs go to build/fuzz-work/<target>/corpus, findings to
# build/fuzz-work/<target>/. A finding goes into the tree's corpus together
# with its fix. With 0 seconds every corpus file is only replayed once.
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:-all}"
seconds="${2:-600}"
case "$seconds" in
  ''|*[!0-9]*) echo "seconds must be a whole number: $seconds" >&2; exit 2 ;;
esac

bash scripts/build.sh fuzz build
bin=build/fuzz/tests/fuzz
work=build/fuzz-work

names=()
if [ "$target" = all ]; then
  for dir in tests/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
else
  names=("$target")
fi

for name in "${names[@]}"; do
  if [ ! -x "$bin/fuzz_$name" ]; then
    echo "no fuzz target: $name" >&2
    exit 2
  fi
  if [ "$seconds" -eq 0 ]; then
    echo "=== replay: $name"
    "$bin/fuzz_$name" -runs=0 "tests/fuzz/corpus/$name"
    continue
  fi
  echo "=== fuzz: $name for ${seconds}s"
  mkdir -p "$work/$name/corpus"
  # An input that runs longer than 25 s is a finding too.
  options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$work/$name/")
  if [ -f "tests/fuzz/$name.dict" ]; then options+=(-dict="tests/fuzz/$name.dict"); fi
  "$bin/fuzz_$name" "${options[@]}" "$work/$name/corpus" "tests/fuzz/corpus/$name"
done
