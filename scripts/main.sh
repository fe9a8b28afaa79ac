#!/usr/bin/env bash
# Sets up a fresh machine, builds the driver and runs it inside the real
# framework against the simulated module: the framework's own client enrolls
# a finger and verifies it, and the finger logs its user in through the
# framework's PAM module, as a person sees it (scripts/e2e.sh --demo).
# Run as root: the run uses a private mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Only what the demo runs: the driver library and the simulated module.
bash scripts/build.sh plain build quorvenix_k775 qv_simmodule
echo "=== built: build/plain"
bash scripts/e2e.sh --build build/plain --demo
