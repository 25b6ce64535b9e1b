#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs what is
# missing, builds the zelkshot command, the desktop plugin, the console
# module and the calibration module, installs them under /usr/local, and
# runs the demonstration: the plugin in the simulated console, one held
# combination, one screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zelkshot zelk_plugin zelk_psp_module zelk_calibration_module
cmake --install build/release --prefix /usr/local >/dev/null
ldconfig

workdir=${ZELKSHOT_DEMO_DIR:-$PWD/build/demo}
mkdir -p "$workdir"
cd "$workdir"
echo "== zelkshot sim (memory stick: $workdir/ms0)"
zelkshot sim
module=/usr/local/share/zelkshot/zelkshot.prx
echo "== zelkshot inspect $module"
zelkshot inspect "$module"
echo "== zelkshot sim --module $module (the console module on the emulated CPU; memory stick: $workdir/ms0-module)"
zelkshot sim --module "$module" --ms0 ms0-module
