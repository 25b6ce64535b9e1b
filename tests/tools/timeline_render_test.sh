#!/usr/bin/env bash
# The timeline as a person opens it: `zelkshot sim --timeline` of each build
# (the desktop plugin, the console module on the emulated CPU) and of a
# chosen window, turned into a PNG by a real SVG renderer that must not
# complain. Arguments: the zelkshot command, the console module.
set -euo pipefail
zelkshot=$1 module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

render() {
  local name=$1
  shift
  "$zelkshot" sim --ms0 "card-$name" --timeline "$name.svg" "$@" >"$name.log" 2>&1 || { cat "$name.log"; exit 1; }
  rsvg-convert "$name.svg" -o "$name.png" 2>"$name.render" || { cat "$name.render"; exit 1; }
  [[ ! -s $name.render ]] || { echo "rsvg-convert on $name.svg said:"; cat "$name.render"; exit 1; }
  [[ $(head -c 8 "$name.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || { echo "$name.png is no PNG"; exit 1; }
  echo "$name: $(wc -c <"$name.svg") bytes of SVG, $(wc -c <"$name.png") bytes of PNG"
}

render desktop
render module --module "$module"
render window --hold CIRCLE@1.5 --hold CIRCLE@2.5 --timeline-window 1400:3300
