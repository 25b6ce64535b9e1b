#!/usr/bin/env bash
# Every test on a fresh Debian 12 machine (as root): installs what is
# missing, then builds and runs the whole suite under the address and
# undefined-behaviour sanitizers and again under the thread sanitizer (the
# console module is cross-compiled for the console's CPU in each build),
# plays the fixed-seed fault campaign (800 seeds) on a Release build, the
# build a plain cmake and the package make, and runs the configuration
# fuzzer for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

# Four builds of one tree: the compiler cache serves what an earlier run, or
# another checkout of the same sources, compiled already (paths are hashed
# relative to the checkout, so a fresh clone finds them too).
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

for preset in asan tsan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

# Timing and scheduling differ between an optimised build and a sanitised
# one: the campaign's fixed seeds are played on the build users get too.
echo "== release: the fixed-seed campaign"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target zelk_campaign zelk_plugin zelk_psp_module
ctest --preset release -R '^campaign_fixed_seeds$'

echo "== fuzz: configuration files"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target config_fuzz
bash tests/fuzz/run_fuzz.sh build/fuzz "${ZELK_FUZZ_SECONDS:-60}"
