#!/usr/bin/env bash
# Two musterly-cli processes started together, round after round, on a copy of the sample mod:
# one sets a cap, the other another cap of the same file or of another file. A save that says
# it succeeded has its value on disk; a refused one printed the changed-files message; every
# file is always one whole version (old, either change, or both). The same again in a folder
# that denies new files, where the files are rewritten in place (as an ordinary user, since the
# superuser may make files anywhere).
# Usage: two_saves_test.sh MUSTERLY_CLI SAMPLE_MOD; MUSTERLY_TWO_SAVES_ROUNDS sets the rounds in
# all, shared out over the two pairs and two paths (20 by default; `make test-stress` runs 150).
set -uo pipefail
cli=$(realpath "$1")
sample=$(realpath "$2")
total=${MUSTERLY_TWO_SAVES_ROUNDS:-20}
rounds=$(((total + 3) / 4))
changed='Please load again before you save: the files were changed by another program'
files=(gameconstants.xml Factions.xml Expansion_factions.xml)

work=$(mktemp -d "${TMPDIR:-/tmp}/musterly-two-saves.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

as_owner=()
if [[ $(id -u) -eq 0 ]]; then as_owner=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi

# The versions a file may be in after a round: the old one, each change alone, both.
make_versions() {
  local a=$1 b=$2
  rm -rf "$work/v"
  mkdir -p "$work/v"
  for v in none a b ab; do cp -r "$sample" "$work/v/$v"; done
  "$cli" set "$work/v/a" "$a" 2>/dev/null || fail "set $a"
  "$cli" set "$work/v/b" "$b" 2>/dev/null || fail "set $b"
  "$cli" set "$work/v/ab" "$a" "$b" 2>/dev/null || fail "set $a $b"
}

one_version() {
  local file=$1
  for v in none a b ab; do cmp -s "$work/mod/data/xml/$file" "$work/v/$v/data/xml/$file" && return 0; done
  return 1
}

value_on_disk() {  # NAME=VALUE
  "$cli" show "$work/mod" | grep -qx "${1%%=*} ${1#*=}"
}

round() {
  local path=$1 a=$2 b=$3
  rm -rf "$work/mod"
  cp -r "$sample" "$work/mod"
  local run=()
  if [[ $path == in-place ]]; then
    run=("${as_owner[@]}")
    [[ ${#as_owner[@]} -gt 0 ]] && chown -R 65534:65534 "$work/mod"
    chmod 555 "$work/mod/data/xml"
  fi
  "${run[@]}" "$cli" set "$work/mod" "$a" >"$work/out-a" 2>"$work/err-a" &
  local pid_a=$!
  "${run[@]}" "$cli" set "$work/mod" "$b" >"$work/out-b" 2>"$work/err-b" &
  local pid_b=$!
  wait "$pid_a"; local status_a=$?
  wait "$pid_b"; local status_b=$?
  for side in a b; do
    local status_var=status_$side set_var=$side
    local status=${!status_var} assignment=${!set_var}
    if [[ $status -eq 0 ]]; then
      value_on_disk "$assignment" || fail "$path: '$assignment' reported saved but is not on disk"
    elif [[ $status -eq 1 ]]; then
      grep -qF "$changed" "$work/err-$side" || fail "$path: '$assignment' refused with: $(cat "$work/err-$side")"
    else
      fail "$path: '$assignment' exited $status: $(cat "$work/err-$side")"
    fi
  done
  for file in "${files[@]}"; do
    one_version "$file" || fail "$path: $file holds a mix after '$a' and '$b'"
  done
  [[ $(ls -A "$work/mod/data/xml" | wc -l) -eq 3 ]] || fail "$path: files left behind: $(ls -A "$work/mod/data/xml")"
  chmod 755 "$work/mod/data/xml"
  [[ $status_a -eq 0 && $status_b -eq 0 ]] && both=$((both + 1))
}

for pair in "rebel_space=71 empire_space=72" "planet_cap=73 rebel_space=74"; do
  read -r a b <<<"$pair"
  make_versions "$a" "$b"
  for path in temporary-file in-place; do
    both=0
    for ((i = 0; i < rounds; i++)); do round "$path" "$a" "$b"; done
    echo "$path, $a and $b: $rounds rounds, both saved in $both, no update lost"
  done
done
