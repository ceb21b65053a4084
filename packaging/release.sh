#!/usr/bin/env bash
# `make release`: builds, from the checked-out commit, what a release ships into dist/: the .deb,
# the Windows zip and installer, and SHA256SUMS. Reproducible: every time stamp comes from the
# last commit (SOURCE_DATE_EPOCH), build folders are mapped out of the programs, and packing
# uses fixed order and modes, so a rebuild of the same commit anywhere gives the same bytes.
# Usage: packaging/release.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
version=$(sed -n 's/^project(musterly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! git diff --quiet HEAD -- 2>/dev/null; then
  echo "warning: the working tree differs from the last commit; this release is not that commit's" >&2
fi

rm -rf build-release dist
mkdir -p dist

# Linux: the .deb as `make package` makes it, from a build with nothing but the programs.
# MUSTERLY_WERROR=ON, as CI sets it, fails the build on any warning.
werror=-DMUSTERLY_WERROR=${MUSTERLY_WERROR:-OFF}
cmake -S . -B build-release/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DMUSTERLY_REPRODUCIBLE=ON "$werror"
cmake --build build-release/linux -j "$jobs"
(cd build-release/linux && cpack -G DEB)
cp build-release/linux/musterly_"$version"_"$(dpkg --print-architecture)".deb dist/

# Windows: the two programs, then the zip and the installer.
cmake -S . -B build-release/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DMUSTERLY_BUILD_APP=OFF -DBUILD_TESTING=OFF -DMUSTERLY_REPRODUCIBLE=ON "$werror"
cmake --build build-release/windows -j "$jobs" --target musterly musterly-cli
packaging/windows/make-packages.sh "$version" build-release/windows/win32/musterly.exe \
  build-release/windows/cli/musterly-cli.exe dist

(cd dist && sha256sum -- * >SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" dist/*
echo "release $version in dist/:"
cat dist/SHA256SUMS
