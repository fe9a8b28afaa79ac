#!/usr/bin/env bash
# Configures and builds one variant: scripts/build.sh <plain|asan|aarch64|fuzz> [build-root] [target...]
# With targets, only those are built (and what they need); else everything.
# aarch64 cross-builds for 64-bit ARM Linux (cmake/aarch64-linux-gnu.cmake);
# its tests run under qemu-aarch64. fuzz builds the fuzz targets alone with
# clang and libFuzzer (tests/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${1:-plain}"
root="${2:-build}"
targets=("${@:3}")
jobs="$(nproc 2>/dev/null || echo 2)"

case "$variant" in
  plain) flags=(-DQV_SANITIZE=OFF -DQV_BUILD_BENCH=ON) ;;
  asan)  flags=(-DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF) ;;
  aarch64)
    bash scripts/aarch64-root.sh "$root/aarch64-root"
    flags=(-DQV_AARCH64_ROOT="$(cd "$root/aarch64-root" && pwd)"
           -DQV_SANITIZE=OFF -DQV_BUILD_BENCH=OFF -DQV_TEST_TIMEOUT=300)
    # A toolchain counts only when a build folder is first configured.
    if [ ! -f "$root/$variant/CMakeCache.txt" ]; then
      flags+=(--toolchain cmake/aarch64-linux-gnu.cmake)
    fi ;;
  fuzz)
    flags=(-DQV_FUZZ=ON -DQV_SANITIZE=OFF -DQV_BUILD_BENCH=OFF)
    # The compilers count only when a build folder is first configured.
    if [ ! -f "$root/$variant/CMakeCache.txt" ]; then
      flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    fi ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac

cmake -S . -B "$root/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$root/$variant" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$root/$variant" -j "$jobs"
fi
