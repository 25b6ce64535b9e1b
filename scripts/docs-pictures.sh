#!/usr/bin/env bash
# The pictures in docs/, drawn again from the sources as they stand, and
# every figure the README and docs/ quote, printed after the command that
# prints it, to compare with the text (each figure in the text names its
# command). Builds the release preset's command and modules first (the
# machine set up as scripts/setup.sh does).
# Usage: scripts/docs-pictures.sh [--figures-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
draw=1
[[ ${1:-} == --figures-only ]] && draw=0

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
  --target zelkshot zelk_plugin zelk_psp_module zelk_emu_figures >/dev/null
build=$root/build/release
zelkshot=$build/tools/zelkshot/zelkshot
module=$build/target/psp/zelkshot.prx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# sim ARGS...: `zelkshot sim` on a fresh card, the module's path written as
# the text writes it.
sim() {
  local card=card-$((++cards))
  echo "\$ zelkshot sim $*" | sed "s|$module|zelkshot.prx|g"
  "$zelkshot" sim --ms0 "$card" "$@" 2>&1 | sed "s|$work/||g" || true
}
cards=0
# figure WHERE TEXT: what the text says, before the command that prints it.
figure() { printf '\n== %s: "%s"\n' "$1" "$2"; }

if ((draw)); then
  for picture in timeline:--game-card=none timeline-held-card:--game-card=stream; do
    name=${picture%%:*}
    "$zelkshot" sim --ms0 "card-$name" --module "$module" "${picture#*:}" --timeline "$name.svg" >/dev/null 2>&1 || true
    rsvg-convert "$name.svg" -o "$root/docs/$name.png"
    echo "drew docs/$name.png"
  done
fi

figure "docs/simulator.md, the default panel (docs/timeline.png)" "frozen ... ms in the picture's title"
sim --module "$module"
figure "docs/simulator.md, the held card (docs/timeline-held-card.png); docs/frozen-time.md, the early thaw" \
  "the worker lets the game go 250 ms after the freeze; it stays frozen under 300 ms"
sim --module "$module" --game-card stream
figure "README, Quick start and Installing; docs/frozen-time.md" \
  "about half a second; the default capture keeps the game frozen about ... s (desktop build, console module)"
sim --hold CIRCLE@1.5
sim --module "$module" --hold CIRCLE@1.5
figure "README, Installing" "held 3 s ... it took N pictures, one every ... ms, each freezing the game ... ms, ... MB/s"
sim --hold CIRCLE@1.5+3
sim --module "$module" --hold CIRCLE@1.5+3
figure "docs/frozen-time.md, the bound" "the worker lets the game go after ... s, within the 2.5 s bound (a card of 100,000 bytes/s)"
printf 'zelkshot-settings 1\nio.write_bytes_per_second = 100000\n' >slow-card.txt
sim --settings slow-card.txt --hold CIRCLE@1.5
sim --settings slow-card.txt --module "$module" --hold CIRCLE@1.5
figure "docs/simulator.md, --game-card" "the game's card calls waited at most ... ms for the card"
sim --game-card stream
figure "docs/simulator.md, every hold accounted for" "the hold of CIRCLE at 1.900 s took no picture ... (begun at ... s)"
sim --game-card stream --hold CIRCLE@1.5 --hold CIRCLE@1.9
figure "docs/frozen-time.md" "the freeze follows the worker's sample that sees the press by 1.5 ms (both builds)"
for build_args in "" "--module $module"; do
  # shellcheck disable=SC2086 # the module's option is two words
  sim $build_args --timeline press.svg >/dev/null
  echo "\$ zelkshot sim ${build_args:+--module zelkshot.prx }--timeline press.svg: the sample that sees the press, the freeze"
  grep -o '<title>[^<]*</title>' press.svg | sed 's/<[^>]*>//g' |
    awk '/^sceCtrlPeekBufferPositive\(1, buttons 0x2000\)/ && !seen++ { print } seen && !done && /^sceKernelSuspendThread/ { print; done = 1 }'
done
figure "docs/frozen-time.md" "the console module's frozen time, its parts, and with a thousand pictures in the folder"
echo "\$ build/release/bench/zelk_emu_figures"
"$build/bench/zelk_emu_figures" | sed -n '/^frozen time/,/pictures already/p'
