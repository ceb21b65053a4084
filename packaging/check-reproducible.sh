#!/usr/bin/env bash
# Builds the release again in a fresh clone of the last commit (another folder, a later time)
# and compares every file with dist/ here, which `make release` made.
# Usage: packaging/check-reproducible.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
[[ -f dist/SHA256SUMS ]] || { echo "no dist/SHA256SUMS: run make release first" >&2; exit 2; }
git diff --quiet HEAD -- || { echo "the working tree differs from the last commit: commit first" >&2; exit 2; }
other=$(mktemp -d "${TMPDIR:-/tmp}/musterly-rebuild.XXXXXX")
trap 'rm -rf "$other"' EXIT
git clone -q --no-local . "$other/musterly"
git -C "$other/musterly" checkout -q "$(git rev-parse HEAD)"
# Without SOURCE_DATE_EPOCH from here: the clone takes it from the commit as a release does.
(unset SOURCE_DATE_EPOCH; packaging_dir="$other/musterly/packaging"; "$packaging_dir/release.sh" "$jobs") \
  >"$other/release.log" 2>&1 || { tail -n 40 "$other/release.log"; exit 1; }
status=0
for file in dist/* "$other"/musterly/dist/*; do
  name=$(basename "$file")
  if ! cmp -s "dist/$name" "$other/musterly/dist/$name"; then
    echo "DIFFERS: $name" >&2
    status=1
  fi
done
if (( status == 0 )); then
  echo "reproducible: $(ls dist | wc -l) files in dist/ built again in $other/musterly are the same bytes"
  cat dist/SHA256SUMS
fi
exit $status
