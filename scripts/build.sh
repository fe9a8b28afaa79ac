#!/usr/bin/env bash
# Configures and builds one variant: scripts/build.sh <plain|asan> [build-root]
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${1:-plain}"
root="${2:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"

case "$variant" in
  plain) flags=(-DQV_SANITIZE=OFF -DQV_BUILD_BENCH=ON) ;;
  asan)  flags=(-DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac

cmake -S . -B "$root/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$root/$variant" -j "$jobs"
