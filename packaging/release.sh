#!/usr/bin/env bash
# `make release`: builds, from the checked-out commit, what a release ships into dist/: the .deb,
# the Windows zip and installer, and SHA256SUMS. Reproducible: every time stamp comes from the
# last commit (SOURCE_DATE_EPOCH), build folders are mapped out of the programs, and packing
# uses fixed order and modes, so a rebuild of the same commit anywhere gives the same bytes.
# Usage: packaging/release.sh [JOBS] [LINUX_BUILD WINDOWS_BUILD]
# Given two build folders configured as make configures `build` and `build-windows` (release
# type, reproducible), the programs come from them, built only where they are not yet: CI
# reuses its test builds so. Without, each platform gets a fresh build of its own.
# check-reproducible.sh always builds afresh in a clone, so a reused build is still compared
# with an independent one. Every build folder sits one level under the tree: the Qt window's
# debug data holds paths relative to it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
linux_build=${2:-}
windows_build=${3:-}
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
version=$(sed -n 's/^project(musterly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! git diff --quiet HEAD -- 2>/dev/null; then
  echo "warning: the working tree differs from the last commit; this release is not that commit's" >&2
fi

# A reused folder must have been configured as a fresh one would be, or its bytes differ.
reusable() {  # FOLDER BUILD_TYPE
  local cache=$1/CMakeCache.txt
  [[ -f $cache ]] && grep -qx 'MUSTERLY_REPRODUCIBLE:BOOL=ON' "$cache" && grep -qx "CMAKE_BUILD_TYPE:STRING=$2" "$cache" ||
    { echo "$1 is no reproducible $2 build: give no folders to build afresh" >&2; exit 2; }
}
if [[ -n $linux_build ]]; then
  reusable "$linux_build" RelWithDebInfo
  reusable "$windows_build" Release
fi

rm -rf build-release-linux build-release-windows dist
mkdir -p dist

# Linux: the .deb as `make package` makes it, from a build with nothing but the programs.
# MUSTERLY_WERROR=ON, as CI sets it, fails the build on any warning.
werror=-DMUSTERLY_WERROR=${MUSTERLY_WERROR:-OFF}
if [[ -z $linux_build ]]; then
  linux_build=build-release-linux
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DMUSTERLY_REPRODUCIBLE=ON "$werror"
fi
cmake --build "$linux_build" -j "$jobs"
(cd "$linux_build" && cpack -G DEB)
cp "$linux_build"/musterly_"$version"_"$(dpkg --print-architecture)".deb dist/

# Windows: the two programs, then the zip and the installer.
if [[ -z $windows_build ]]; then
  windows_build=build-release-windows
  cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMUSTERLY_BUILD_APP=OFF -DBUILD_TESTING=OFF -DMUSTERLY_REPRODUCIBLE=ON "$werror"
fi
cmake --build "$windows_build" -j "$jobs" --target musterly musterly-cli
packaging/windows/make-packages.sh "$version" "$windows_build"/win32/musterly.exe \
  "$windows_build"/cli/musterly-cli.exe dist

(cd dist && sha256sum -- * >SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" dist/*
echo "release $version in dist/:"
cat dist/SHA256SUMS
