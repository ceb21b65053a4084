#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what the desktop needs: each file in its
# place, the desktop entry and the AppStream data valid, the installed program answering
# --version, and a missing folder on its command line refused at once where there is no display
# (with one, the window opens with the message).
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/musterly-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.musterly.Musterly
for file in bin/musterly bin/musterly-cli \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml share/man/man1/musterly.1.gz share/man/man1/musterly-cli.1.gz \
    share/icons/hicolor/scalable/apps/$id.svg share/doc/musterly/copyright; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  [[ -f $prefix/share/icons/hicolor/${size}x${size}/apps/$id.png ]] || fail "no ${size}x${size} icon"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo release"

# No display is needed for these.
unset DISPLAY WAYLAND_DISPLAY
[[ $("$prefix/bin/musterly" --version) == "musterly $version" ]] || fail "musterly --version"
[[ $("$prefix/bin/musterly-cli" --version) == "musterly-cli $version" ]] || fail "musterly-cli --version"
# A path that names nothing, with no display: one line naming it, status 2, no window.
bad="$prefix/no such folder"
status=0
error=$("$prefix/bin/musterly" "$bad" 2>&1 >/dev/null) || status=$?
[[ $status -eq 2 ]] || fail "status $status for $bad"
[[ $error == "musterly: Folder not found: $bad" ]] || fail "message for $bad: $error"
echo "installed and checked in $prefix"
