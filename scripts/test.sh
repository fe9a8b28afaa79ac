#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the plain build and the
# AddressSanitizer + UndefinedBehaviorSanitizer build, each with all tests,
# after the plain build's tests the end-to-end run of the driver inside the
# real framework (scripts/e2e.sh), then the fuzz targets built with clang and
# libFuzzer replaying their corpora, then the aarch64 cross build with its
# tests under qemu-aarch64.
# The tests mostly wait, so the next builds run beside them at a lower
# priority: the sanitizer build beside the plain tests and the end-to-end run,
# the fuzz and aarch64 builds beside the sanitizer tests. A build's output is
# shown when it has ended.
# Run as root: the tests use private mount namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo "=== [${SECONDS}s] $*"; }

stage "install"
bash scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
# The tests mostly wait (module pauses, time-outs, the peers' replies): run
# more of them at once than there are cores.
test_jobs=$((jobs * 4))
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Each CTest entry runs a group of GoogleTest tests in one process; this sums
# what the groups report.
count_tests() {
  awk '/^\[  PASSED  \] [0-9]+ test/ { passed += $4 }
       /^\[  SKIPPED \] [0-9]+ test/ { skipped += $4 }
       END { printf "%d GoogleTest tests passed, %d skipped\n", passed, skipped }' \
      "$1/Testing/Temporary/LastTest.log"
}

run_tests() {
  local variant="$1"
  shift
  stage "tests: $variant"
  (cd "build/$variant" && ctest --output-on-failure -j "$test_jobs" "$@")
  stage "tests: $variant: $(count_tests "build/$variant")"
}

# Builds beside the tests: one at a time, niced, in a process group of their
# own, output to build/<name>.log.
bg_pid=""
bg_name=""
start_build() {
  bg_name="$1"
  shift
  stage "build: $bg_name (beside the tests; its output follows when it ends)"
  mkdir -p build
  setsid nice -n 10 "$@" > "build/$bg_name.log" 2>&1 &
  bg_pid=$!
}
finish_build() {
  local rc=0
  wait "$bg_pid" || rc=$?
  bg_pid=""
  stage "build: $bg_name ended ($rc); its output:"
  cat "build/$bg_name.log"
  if [ "$rc" -ne 0 ]; then
    echo "=== build: $bg_name failed" >&2
    exit "$rc"
  fi
}

# The emulator handler of the aarch64 tests is registered under a name of this
# run only and removed when the run ends, however it ends; a handler that was
# there before is left. A build still running beside failed tests is stopped.
binfmt_entry="/proc/sys/fs/binfmt_misc/qvtest-aarch64-$$"
cleanup() {
  if [ -n "$bg_pid" ]; then
    kill -- "-$bg_pid" 2>/dev/null || true
  fi
  if [ -e "$binfmt_entry" ]; then
    if echo -1 > "$binfmt_entry" 2>/dev/null; then
      echo "=== aarch64: removed the binfmt_misc handler $(basename "$binfmt_entry")"
    else
      echo "=== aarch64: could not remove $binfmt_entry" >&2
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stage "build: plain"
bash scripts/build.sh plain build

start_build asan bash scripts/build.sh asan build
run_tests plain
stage "end-to-end: plain"
bash scripts/e2e.sh --build build/plain
finish_build

start_build fuzz-aarch64 bash -c 'bash scripts/build.sh fuzz build && bash scripts/build.sh aarch64 build'
run_tests asan
finish_build

stage "fuzz targets (clang): replay of every corpus"
bash scripts/fuzz.sh all 0

stage "aarch64: exports and architecture"
bash scripts/check-aarch64-export.sh build/aarch64

# Tests that cannot run under user-mode emulation, each with its reason.
skip_names=()
skip_reasons=()
skip() { skip_names+=("$1"); skip_reasons+=("$2"); }
skip 'SerialTransportTest\.BaudTableSelectsSpeedAndKeepsRequestedValue$' \
     "qemu-user 7.2 drops the termios speeds above B460800 (B500000 .. B4000000 read back as 0)"
if ! bash scripts/aarch64-binfmt.sh "$(basename "$binfmt_entry")"; then
  skip '^SimTool\.' "starts the aarch64 qv_simmodule executable, which needs qemu-aarch64 registered in binfmt_misc"
fi
exclude=""
for i in "${!skip_names[@]}"; do
  echo "=== aarch64: not run under emulation: ${skip_names[$i]} -- ${skip_reasons[$i]}"
  exclude+="${exclude:+|}${skip_names[$i]}"
done

run_tests aarch64 ${exclude:+-E "$exclude"}
stage "all tests passed"
