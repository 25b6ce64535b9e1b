#!/usr/bin/env bash
# What an owner downloads, made in one step on a Debian 12 machine (as root
# when something is missing): installs what the build needs, builds the
# Release preset, and puts in dist/
#   zelkshot-<version>-memory-stick.zip  seplugins/zelkshot.prx, seplugins/config.key
#                                        (L+R+SELECT) and README.txt, the owner's readme
#   zelkshot_<version>_amd64.deb         the desktop command with both modules; its
#                                        zelkshot install finds the plugin's module itself
# Usage: scripts/release.sh [--from-build BUILD_DIR] [--out DIR]
#   --from-build packages an already built tree as it stands (no setup, no
#   build; the tests use it on their own tree); --out defaults to dist/.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=
out=$source_dir/dist
while (($#)); do
  case $1 in
    --from-build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "release.sh: unknown argument $1 (usage: release.sh [--from-build BUILD_DIR] [--out DIR])" >&2; exit 2 ;;
  esac
done

if [[ -z $build ]]; then
  cd "$source_dir"
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target zelkshot zelk_plugin zelk_psp_module zelk_calibration_module
  build=$source_dir/build/release
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $version ]] || { echo "release.sh: no package version in $build/CPackConfig.cmake" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Debian package, from the build's install rules.
"${CPACK:-cpack}" --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=zelkshot_${version}_amd64.deb
[[ -f $work/deb/$deb ]] || { echo "release.sh: cpack made no $deb: $(ls "$work/deb")" >&2; exit 1; }
cp "$work/deb/$deb" "$out/$deb"

# The memory stick's files: the module the build made (the file the package
# installs), settings with a combination games do not use, the owner's readme.
zip_name=zelkshot-${version}-memory-stick.zip
stage=$work/zip
mkdir -p "$stage/seplugins"
cp "$build/target/psp/zelkshot.prx" "$stage/seplugins/zelkshot.prx"
"$build/tools/zelkshot/zelkshot" config write --buttons L+R+SELECT -o "$stage/seplugins/config.key" >/dev/null
cp "$source_dir/cmake/package/README.txt" "$stage/README.txt"
# The same bytes every time: the files dated by the last commit (or
# SOURCE_DATE_EPOCH), no extra attributes, a fixed order.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}
find "$stage" -exec touch -h -d "@$epoch" {} +
rm -f "$out/$zip_name"
(cd "$stage" && TZ=UTC zip -X -q "$out/$zip_name" README.txt seplugins seplugins/zelkshot.prx seplugins/config.key)

echo "release: $out/$zip_name"
echo "release: $out/$deb"
