#!/usr/bin/env bash
# Sets up a fresh machine and builds the driver.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh plain build
echo "=== built: build/plain"
