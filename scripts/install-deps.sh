#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing.
# Usage: scripts/install-deps.sh [base|fuzz|windows|release|screenshot|icons|bench|package]...
set -euo pipefail

declare -A groups=(
  [base]="g++ make cmake qt6-base-dev libgl-dev libgtest-dev googletest fonts-liberation2 libxxhash-dev libattr1-dev acl attr desktop-file-utils appstream"
  [fuzz]="clang libclang-rt-14-dev"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64 wine libxxhash-dev xvfb xauth"
  [release]="nsis zip liblnk-utils git"
  [screenshot]="xvfb xauth imagemagick fonts-dejavu-core xdotool"
  [icons]="librsvg2-bin imagemagick"
  [package]="dpkg-dev fakeroot lintian file"
  [bench]="libbenchmark-dev hyperfine xmlstarlet python3 libx11-dev"
)

wanted=()
for group in "${@:-base}"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "unknown package group: $group" >&2; exit 2; }
  for pkg in ${groups[$group]}; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$pkg")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "Installing: ${wanted[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}"
