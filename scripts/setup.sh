#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (run as root).
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev libunicorn-dev
  g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
  clang-14 libclang-rt-14-dev
  imagemagick librsvg2-bin libtinyxml2-dev
  dpkg-dev file zip unzip
  ccache
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
