#!/usr/bin/env bash
# The Debian package as a user gets it: builds it from the build tree's
# install rules, checks its name, contents and declared dependencies, unpacks
# it and runs the zelkshot inside it: a screenshot in the simulated console
# with the packaged desktop plugin, and an install of the packaged module on a
# card. Arguments: the build folder, cpack, the project's version, the
# command's private library folder below the prefix.
set -euo pipefail
build=$1 cpack=$2 version=$3 private=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
package=$work/out/zelkshot_${version}_amd64.deb
[[ -f $package ]] || { echo "no $package; cpack made: $(ls "$work/out")"; exit 1; }

depends=$(dpkg-deb -f "$package" Depends)
for library in libpng16 libunicorn libstdc++; do
  [[ $depends == *"$library"* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/zelkshot ./usr/$private/libzelk_sim.so ./usr/$private/zelkshot_plugin.so \
            ./usr/share/zelkshot/zelkshot.prx ./usr/share/zelkshot/zelkcal.prx ./usr/share/doc/zelkshot/copyright \
            ./usr/share/man/man1/zelkshot.1.gz; do
  [[ $contents == *" $file"* ]] || { echo "the package lacks $file"; echo "$contents"; exit 1; }
done
# The simulator library is the command's own, not one for the system's library path.
[[ $contents != *" ./usr/lib/libzelk_sim.so"* ]] || { echo "libzelk_sim.so is in /usr/lib"; exit 1; }

dpkg-deb -x "$package" "$work/root"
zelkshot=$work/root/usr/bin/zelkshot
mkdir -p "$work/card/PSP"
cd "$work"
env -u ZELKSHOT_PLUGIN "$zelkshot" sim --ms0 card --hold CIRCLE@1.5 | tee sim.log
grep -q 'ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes' sim.log
# The help names the module where this installation has it.
"$zelkshot" sim --help | grep -qF -- "--module $work/root/usr/share/zelkshot/zelkshot.prx"
"$zelkshot" install --ms0 card
cmp "$work/root/usr/share/zelkshot/zelkshot.prx" card/seplugins/zelkshot.prx
# The installed command finds the calibration module beside the plugin's.
"$zelkshot" calibrate install --ms0 card
cmp "$work/root/usr/share/zelkshot/zelkcal.prx" card/seplugins/zelkcal.prx
"$zelkshot" shots --ms0 card | grep -q 'frmbuf000.bmp  391734 bytes  480x272  complete'
echo "package test: $(basename "$package") works unpacked"
