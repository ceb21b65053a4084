#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing.
# Usage: scripts/install-deps.sh [base|fuzz|windows|release|screenshot|icons|bench|package]...
set -euo pipefail

declare -A groups=(
  [base]="g++ make cmake qt6-base-dev libgl-dev libgtest-dev googletest fonts-liberation2 libxxhash-dev libattr1-dev acl attr desktop-file-utils appstream"
  [fuzz]="clang"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64 wine libxxhash-dev xvfb xauth"
  [release]="nsis zip liblnk-utils git"
  [screenshot]="xvfb xauth imagemagick fonts-dejavu-core xdotool"
  [icons]="librsvg2-bin imagemagick"
  [package]="dpkg-dev fakeroot lintian file"
  [bench]="libbenchmark-dev hyperfine xmlstarlet python3 libx11-dev"
)

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
updated=""

install_missing() {
  local wanted=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$pkg")
  done
  [[ ${#wanted[@]} -eq 0 ]] && return 0
  echo "Installing: ${wanted[*]}"
  if [[ -z $updated ]]; then $sudo apt-get update -qq; updated=1; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}"
}

packages=()
for group in "${@:-base}"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "unknown package group: $group" >&2; exit 2; }
  read -ra listed <<<"${groups[$group]}"
  packages+=("${listed[@]}")
done
install_missing "${packages[@]}"

# The sanitizer and libFuzzer runtime must be the one of the clang just installed, whichever
# version this Debian release brings.
if [[ " ${*:-base} " == *" fuzz "* ]]; then
  version=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n1)
  [[ -n $version ]] || { echo "cannot tell the version of clang" >&2; exit 1; }
  install_missing "libclang-rt-$version-dev"
fi
