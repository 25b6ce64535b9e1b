#!/usr/bin/env bash
# A long random fault campaign: COUNT seeds from FIRST_SEED (default 1), each
# played by the desktop build and by the console module on the emulated CPU.
# Prints every broken invariant with the command that replays its seed, then
# the runs, invariants checked and violations; exits non-zero on any
# violation. ZELK_CAMPAIGN_CONSOLE_EVERY=K lets the console module play only
# every K-th seed (default 1: every seed).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: scripts/campaign.sh COUNT [FIRST_SEED]" >&2
  exit 2
fi
count=$1
first=${2:-1}

cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target zelk_campaign zelk_plugin zelk_psp_module >/dev/null
exec build/release/tests/campaign/zelk_campaign --count "$count" --first "$first" \
  --console-every "${ZELK_CAMPAIGN_CONSOLE_EVERY:-1}" --build both
