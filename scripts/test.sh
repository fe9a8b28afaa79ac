#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the plain build and the
# AddressSanitizer + UndefinedBehaviorSanitizer build, each with all tests,
# and after the plain build's tests the end-to-end run of the driver inside
# the real framework (scripts/e2e.sh).
# Run as root: the tests use private mount namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for variant in plain asan; do
  echo "=== build: $variant"
  bash scripts/build.sh "$variant" build
  echo "=== tests: $variant"
  (cd "build/$variant" && ctest --output-on-failure -j "$jobs")
  if [ "$variant" = plain ]; then
    echo "=== end-to-end: plain"
    bash scripts/e2e.sh --build build/plain
  fi
done
echo "=== all tests passed"
