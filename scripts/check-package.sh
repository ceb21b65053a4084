#!/usr/bin/env bash
# Checks the .deb that `make package` built: its files, lintian without errors, and the
# program run from the unpacked package. Usage: scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
id=org.musterly.Musterly
for file in ./usr/bin/musterly ./usr/bin/musterly-cli ./usr/share/applications/$id.desktop \
    ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/$id.png \
    ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/doc/musterly/copyright; do
  grep -q " $file\$" <<<"$contents" || fail "$file is not in the package"
done
dpkg-deb --field "$deb" Package Version Section Maintainer Depends
[[ $(dpkg-deb --field "$deb" Version) == 1.0.0.0 ]] || fail "package version"
# Errors fail; warnings, if any, are listed only.
lintian --fail-on error "$deb"
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/musterly-deb.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
(unset DISPLAY WAYLAND_DISPLAY; "$unpacked/usr/bin/musterly" --version)
"$unpacked/usr/bin/musterly-cli" show examples/sample-mod
echo "package checked: $deb"
