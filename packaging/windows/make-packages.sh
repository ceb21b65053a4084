#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from the two programs:
#   OUT_DIR/Musterly-VERSION-win64-setup.exe and OUT_DIR/Musterly-VERSION-win64.zip
# Same inputs, same bytes: file times come from SOURCE_DATE_EPOCH (the last commit's time when
# unset), in a fixed order and with fixed modes.
# Usage: make-packages.sh VERSION MUSTERLY_EXE MUSTERLY_CLI_EXE OUT_DIR
set -euo pipefail
version=$1 musterly=$2 cli=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
: "${SOURCE_DATE_EPOCH:=$(git -C "$source_dir" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/musterly-win-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The four files, the text ones with Windows line breaks.
top=Musterly-$version-win64
stage=$work/$top
mkdir -p "$stage"
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1"; }
install -m 644 "$musterly" "$stage/musterly.exe"
install -m 644 "$cli" "$stage/musterly-cli.exe"
crlf "$here/README.txt" | sed "s/@VERSION@/$version/g" >"$stage/README.txt"
crlf "$source_dir/LICENSE" >"$stage/LICENSE.txt"
chmod 644 "$stage"/*
touch -h -d "@$SOURCE_DATE_EPOCH" "$stage" "$stage"/*
files=(musterly.exe musterly-cli.exe README.txt LICENSE.txt)

# The zip: one top folder, no extra attributes (owner, access times), entries in one order.
zip_file=$out/$top.zip
rm -f "$zip_file"
(cd "$work" && zip -q -X -D "$zip_file" "${files[@]/#/$top/}")
touch -d "@$SOURCE_DATE_EPOCH" "$zip_file"

# The uninstaller, with its helper that removes what the running uninstaller cannot (see
# uninstall.nsi): the helper with the project's warnings, and no link time in its header.
werror=(); [[ ${MUSTERLY_WERROR:-OFF} == ON ]] && werror=(-Werror)
x86_64-w64-mingw32-g++-posix -std=c++20 -Os -s -static -mwindows -municode -Wall -Wextra -Wpedantic -Wshadow \
  -Wconversion "${werror[@]}" -Wl,--no-insert-timestamp -o "$work/uninstall_cleanup.exe" "$here/uninstall_cleanup.cpp"
icon=$source_dir/data/icons/musterly.ico
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DICON="$icon" -DCLEANUP="$work/uninstall_cleanup.exe" \
  -DOUTFILE="$work/uninstall.exe" "$here/uninstall.nsi"

# The installer, with Windows' size of the installed files in KB for Installed apps.
bytes=$(stat -c %s "$work/uninstall.exe")
for file in "${files[@]}"; do bytes=$(( bytes + $(stat -c %s "$stage/$file") )); done
size_kb=$(( (bytes + 1023) / 1024 ))
setup=$out/$top-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DICON="$icon" \
  -DUNINSTALLER="$work/uninstall.exe" -DSIZE_KB="$size_kb" -DOUTFILE="$setup" "$here/musterly.nsi"
touch -d "@$SOURCE_DATE_EPOCH" "$setup"
echo "made $zip_file and $setup"
