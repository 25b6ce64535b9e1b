#!/usr/bin/env bash
# Runs the configuration fuzzer for a bounded time, starting from the committed
# seeds (copied, so the committed folder is never changed), and prints how many
# inputs it ran. Exits non-zero if the fuzzer found a failing input; that input
# is kept in the build folder as crash-*, leak-* or timeout-*.
#
# Usage: run_fuzz.sh [build-dir] [seconds]   (defaults: build/fuzz of the checkout, 60)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=$(cd "${1:-$here/../../build/fuzz}" && pwd)
seconds=${2:-60}
fuzzer="$build_dir/tests/fuzz/config_fuzz"
artifacts="$build_dir/tests/fuzz/artifacts"

if [[ ! -x "$fuzzer" ]]; then
    echo "run_fuzz.sh: $fuzzer is missing (configure with -DZELK_FUZZ=ON and clang)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/corpus" "$work/corpus"
mkdir -p "$artifacts"

status=0
"$fuzzer" -max_total_time="$seconds" -max_len=128 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work/corpus" >"$work/log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
if [[ $status -ne 0 ]]; then
    tail -n 60 "$work/log" >&2
    echo "config_fuzz: FAILED after ${runs:-?} executions (exit $status); see $artifacts" >&2
    exit "$status"
fi
echo "config_fuzz: ${runs:-?} executions in $seconds s, no failure"
