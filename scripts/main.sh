#!/usr/bin/env bash
# Sets up a fresh machine, builds the driver and runs it inside the real
# framework against the simulated module: the framework's own client enrolls
# a finger and verifies it, and the finger logs its user in through the
# framework's PAM module, as a person sees it (scripts/e2e.sh --demo).
# Run as root: the run uses a private mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh plain build
echo "=== built: build/plain"
bash scripts/e2e.sh --build build/plain --demo
