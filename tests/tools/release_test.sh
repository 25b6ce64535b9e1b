#!/usr/bin/env bash
# What an owner downloads, as the owner gets it: scripts/release.sh makes the
# release files from this build tree; the test checks their names and
# contents, the package's declared dependencies, then uses each as an owner
# would. The package, unpacked: a screenshot in the simulated console with
# the packaged desktop plugin, an install of the packaged module on a card
# without naming it. The memory-stick zip, copied onto a card by hand: its
# module with its settings takes a picture when L+R+SELECT is held.
# Arguments: the source folder, the build folder, cpack, the project's
# version, the command's private library folder below the prefix.
set -euo pipefail
source_dir=$1 build=$2 cpack=$3 version=$4 private=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

CPACK=$cpack bash "$source_dir/scripts/release.sh" --from-build "$build" --out "$work/dist" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; exit 1; }
package=$work/dist/zelkshot_${version}_amd64.deb
archive=$work/dist/zelkshot-${version}-memory-stick.zip
made=$(cd "$work/dist" && ls | sort | tr '\n' ' ')
[[ $made == "$(basename "$archive") $(basename "$package") " ]] || { echo "dist/ holds: $made"; exit 1; }

# The package.
depends=$(dpkg-deb -f "$package" Depends)
for library in libpng16 libunicorn libstdc++; do
  [[ $depends == *"$library"* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/zelkshot ./usr/$private/libzelk_sim.so ./usr/$private/zelkshot_plugin.so \
            ./usr/share/zelkshot/zelkshot.prx ./usr/share/zelkshot/zelkcal.prx ./usr/share/doc/zelkshot/copyright \
            ./usr/share/doc/zelkshot/README.txt ./usr/share/man/man1/zelkshot.1.gz; do
  [[ $contents == *" $file"* ]] || { echo "the package lacks $file"; echo "$contents"; exit 1; }
done
# The simulator library is the command's own, not one for the system's library path.
[[ $contents != *" ./usr/lib/libzelk_sim.so"* ]] || { echo "libzelk_sim.so is in /usr/lib"; exit 1; }

# The zip: exactly the owner's readme and the card's two files, the module the build made.
entries=$(unzip -Z1 "$archive" | tr '\n' ' ')
[[ $entries == "README.txt seplugins/ seplugins/zelkshot.prx seplugins/config.key " ]] ||
  { echo "the zip holds: $entries"; exit 1; }
unzip -q "$archive" -d "$work/zip"
cmp "$build/target/psp/zelkshot.prx" "$work/zip/seplugins/zelkshot.prx"
cmp "$source_dir/cmake/package/README.txt" "$work/zip/README.txt"
# The readme gives both quick starts and the way back.
for words in 'zelkshot install /media/card --buttons L+R+SELECT' 'ms0:/seplugins/zelkshot.prx 1' \
             'IF THE CONSOLE HANGS AT BOOT' 'recovery menu' 'zelkshot uninstall /media/card'; do
  grep -qF -- "$words" "$work/zip/README.txt" || { echo "README.txt lacks: $words"; exit 1; }
done

dpkg-deb -x "$package" "$work/root"
zelkshot=$work/root/usr/bin/zelkshot
cmp "$work/root/usr/share/zelkshot/zelkshot.prx" "$work/zip/seplugins/zelkshot.prx"
# The settings' first word is the combination's mask: SELECT 0x1, L 0x100, R 0x200.
mask=$(head -c 4 "$work/zip/seplugins/config.key" | od -An -tx1 | tr -d ' \n')
[[ $mask == 01030000 ]] || { echo "the zip's config.key holds the mask bytes $mask, not L+R+SELECT"; exit 1; }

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

# The zip copied onto a card by hand: the module, on the emulated CPU, reads
# the zip's settings and takes its picture on L+R+SELECT, not on CIRCLE.
mkdir -p by-hand/PSP
cp -r zip/seplugins by-hand/
"$zelkshot" sim --ms0 by-hand --module by-hand/seplugins/zelkshot.prx --hold CIRCLE@1.5 --hold L+R+SELECT@3.5 \
  --seconds 6 | tee by-hand.log
[[ $(grep -c 'frmbuf' by-hand.log) == 1 ]] && grep -q 'ms0:/PICTURE/Vantelor/frmbuf000.bmp  391734 bytes' by-hand.log ||
  { echo "the zip's module and settings did not take one picture on L+R+SELECT"; exit 1; }
echo "release test: $(basename "$archive") and $(basename "$package") work as an owner uses them"
