#!/usr/bin/env bash
# The installer under Wine, in a fresh private prefix and HOME (Wine's menu builder off, so no
# shortcut reaches the host's desktop): silent installs into the default folder and into one
# with spaces, every file, registry value and the shortcut read back, the "Open with Musterly"
# commands and the program's folder argument run from outside, an upgrade over a lower
# version, a running Musterly (the window or the command line) stopping a silent install, an
# upgrade and every spelling of the uninstall, an install into another folder moving the
# installation, one into a folder of the user's files refused, and silent uninstalls, with and
# without _?=, after which nothing the installer made is left, nothing in %TEMP% either.
# Needs a display (run under xvfb-run). Usage: installer_test.sh BUILD_WINDOWS_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
version=$(sed -n 's/^project(musterly VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
work=$build/installer-test
rm -rf "$work" && mkdir -p "$work/home"
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { if [[ $2 == "$3" ]]; then echo "ok: $1"; else fail "$1: got '$2', expected '$3'"; fi; }
# Wine itself now and then fails to start a program while processes of an earlier one end
# ("ShellExecuteEx failed", on stdout). That is no answer of the program, so it is asked again,
# a bounded number of times; not by waiting for Wine's processes, as Musterly may be running.
# The answer goes out in one write, as the shell's printf writes line by line and a reader that
# stops early would end it with a broken pipe.
win() {
  local out status tries
  for (( tries = 1; ; tries++ )); do
    status=0
    out=$(wine "$@" 2>/dev/null | tr -d '\r') || status=$?
    [[ $out == *"ShellExecuteEx failed"* ]] && (( tries < 5 )) || break
    sleep 1
  done
  [[ -z $out ]] || cat <<<"$out"
  return "$status"
}
probe() { win "$build/win32/probe.exe" "$@"; }
winpath() { winepath -w "$1" 2>/dev/null; }
reg_value() {  # KEY VALUE_NAME ("" for the default value): the data, or nothing
  local args=(/v "$2"); [[ -z $2 ]] && args=(/ve)
  # reg writes to a pipe in the console's code page, 437 here.
  win reg query "$1" "${args[@]}" | iconv -f CP437 -t UTF-8 | sed -n 's/^    .*REG_[A-Z_]*    //p'
}

wineboot --init >/dev/null 2>&1 && wineserver -w
packages=$work/packages
"$source_dir/packaging/windows/make-packages.sh" "$version" "$build/win32/musterly.exe" "$build/cli/musterly-cli.exe" \
  "$packages" >/dev/null
"$source_dir/packaging/windows/make-packages.sh" 0.9.0.0 "$build/win32/musterly.exe" "$build/cli/musterly-cli.exe" \
  "$packages" >/dev/null
setup=$(winpath "$packages/Musterly-$version-win64-setup.exe")
old_setup=$(winpath "$packages/Musterly-0.9.0.0-win64-setup.exe")

local_app_data=$(win cmd /c 'echo %LOCALAPPDATA%')
app_data=$(win cmd /c 'echo %APPDATA%')
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Musterly'
folder_verb='HKCU\Software\Classes\Directory\shell\Musterly'
background_verb='HKCU\Software\Classes\Directory\Background\shell\Musterly'
shortcut=$(winepath -u "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Musterly.lnk" 2>/dev/null)

# A mod in a folder with spaces and a letter beyond ASCII, and an empty drive Q: for a root.
mod_unix=$WINEPREFIX/drive_c/Mods/"Zoë's Mod"
mkdir -p "$(dirname "$mod_unix")" && cp -r "$source_dir/examples/sample-mod" "$mod_unix"
mod='C:\Mods\Zoë'"'"'s Mod'
mkdir -p "$work/drive-q" && ln -sfn "$work/drive-q" "$WINEPREFIX/dosdevices/q:"

check_installed() {  # FOLDER (Windows path)
  local dir=$1 unix; unix=$(winepath -u "$dir" 2>/dev/null)
  for file in musterly.exe musterly-cli.exe README.txt LICENSE.txt uninstall.exe; do
    [[ -f $unix/$file ]] || fail "$file is not in $dir"
  done
  cmp -s "$unix/musterly.exe" "$build/win32/musterly.exe" || fail "musterly.exe differs from the build"
  cmp -s "$unix/musterly-cli.exe" "$build/cli/musterly-cli.exe" || fail "musterly-cli.exe differs from the build"
  grep -q $'^Musterly '"$version"$' for Windows\r$' "$unix/README.txt" || fail "README.txt: version or CR LF"
  [[ $(grep -c $'\r$' "$unix/LICENSE.txt") == $(wc -l <"$unix/LICENSE.txt") ]] || fail "LICENSE.txt without CR LF"

  check "DisplayName" "$(reg_value "$uninstall_key" DisplayName)" "Musterly"
  check "DisplayVersion" "$(reg_value "$uninstall_key" DisplayVersion)" "$version"
  check "Publisher" "$(reg_value "$uninstall_key" Publisher)" "the Musterly authors"
  check "DisplayIcon" "$(reg_value "$uninstall_key" DisplayIcon)" "$dir\\musterly.exe,0"
  check "InstallLocation" "$(reg_value "$uninstall_key" InstallLocation)" "$dir"
  check "UninstallString" "$(reg_value "$uninstall_key" UninstallString)" "\"$dir\\uninstall.exe\""
  check "QuietUninstallString" "$(reg_value "$uninstall_key" QuietUninstallString)" "\"$dir\\uninstall.exe\" /S _?=$dir"
  local size; size=$(reg_value "$uninstall_key" EstimatedSize)
  (( size > 1000 && size < 10000 )) || fail "EstimatedSize $size KB"
  for verb in "$folder_verb" "$background_verb"; do
    check "$verb" "$(reg_value "$verb" "")" "Open with Musterly"
    check "$verb Icon" "$(reg_value "$verb" Icon)" "$dir\\musterly.exe,0"
  done
  check "folder command" "$(reg_value "$folder_verb\\command" "")" "\"$dir\\musterly.exe\" \"%1\""
  check "background command" "$(reg_value "$background_verb\\command" "")" "\"$dir\\musterly.exe\" \"%V\""

  [[ -f $shortcut ]] || fail "no Start menu shortcut"
  check "shortcut target" "$(lnkinfo "$shortcut" | sed -n 's/^\tLocal path\t*: //p')" "$dir\\musterly.exe"
  check "shortcut icon" "$(lnkinfo "$shortcut" | sed -n 's/^\tIcon location\t*: //p')" "$dir\\musterly.exe"

  for exe in musterly.exe musterly-cli.exe; do
    local info; info=$(probe version "$dir\\$exe")
    check "$exe version" "$(head -n 1 <<<"$info")" "version: $version"
    grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$info" || fail "$exe: no longPathAware manifest"
  done
}

# What the prefix held before the first install: the folders and keys an installation may make
# above its own, the files to delete at the next restart, and the temporary folder.
classes_key='HKCU\Software\Classes\Directory'
session_key='HKLM\System\CurrentControlSet\Control\Session Manager'
temp=$(win cmd /c 'echo %TEMP%')
temp_unix=$(winepath -u "$temp" 2>/dev/null)
before_install() {
  (win reg query "$classes_key" /s 2>/dev/null || true) | grep -v '^$'
  win reg query "$session_key" /v PendingFileRenameOperations 2>/dev/null || true
  ls -A "$(winepath -u "$local_app_data" 2>/dev/null)"
  ls -A "$WINEPREFIX/drive_c"
  ls -A "$temp_unix"
}
prefix_before=$(before_install)
temp_before=$(ls -A "$temp_unix")

# The running uninstaller's file, and the folders holding it, are removed by a helper that
# outlives it, started from a folder of its own in %TEMP% and the last to go: waited for, bounded
# (the checks after it tell what is left).
wait_for_helper() {
  local tries
  for (( tries = 0; tries < 300; tries++ )); do
    [[ $(ls -A "$temp_unix") == "$temp_before" ]] && return 0
    sleep 0.1
  done
  fail "the uninstaller's helper did not finish within 30 s"
}

check_removed() {  # FOLDER (Windows path)
  local unix; unix=$(winepath -u "$1" 2>/dev/null)
  wait_for_helper
  [[ ! -e $unix ]] || fail "left in $1: $(ls -A "$unix" | tr '\n' ' ')"
  [[ ! -e $shortcut ]] || fail "the shortcut is left"
  for key in "$uninstall_key" "$folder_verb" "$background_verb"; do
    win reg query "$key" >/dev/null 2>&1 && fail "$key is left"
  done
  # Empty parent keys and folders, and the uninstaller's temporary folders, go too, and nothing
  # waits for a restart.
  check "keys, folders and temporary files as before the install" "$(before_install)" "$prefix_before"
  return 0
}

# The command as Explorer runs it: read from the registry, the folder put in for %1 or %V.
open_with() {  # VERB_KEY PLACEHOLDER FOLDER
  local command; command=$(reg_value "$1\\command" "")
  probe run "${command//$2/$3}"
}

check "the installer's version" "$(probe version "$setup" | head -n 1)" "version: $version"

echo "== silent install into the default folder"
status=0; probe exec "$setup /S" || status=$?
check "install status" "$status" 0
wineserver -w
default_dir="$local_app_data\\Programs\\Musterly"
check_installed "$default_dir"
exe="\"$default_dir\\musterly.exe\""

echo "== Open with Musterly, as Explorer runs it (Wine's Explorer cannot show the menu itself:"
echo "   Wine does not merge HKCU\\Software\\Classes into HKCR, so the command is run from outside)"
for verb in "$folder_verb %1" "$background_verb %V"; do
  check "$verb: a folder" "$(open_with ${verb% *} ${verb##* } "$mod")" "folder: $mod"$'\n'"exit: 0"
  check "$verb: a drive root" "$(open_with ${verb% *} ${verb##* } 'Q:\')" "folder: Q:\\"$'\n'"exit: 0"
done

echo "== the folder argument"
check "a data file opens its mod" "$(probe run "$exe \"$mod\\data\\xml\\Factions.xml\"")" \
  "folder: $mod"$'\n'"exit: 0"
check "a relative path" "$(cd "$mod_unix" && probe run "$exe data")" "folder: $mod\\data"$'\n'"exit: 0"
check "only the first argument counts" "$(probe run "$exe \"$mod\" C:\\")" "folder: $mod"$'\n'"exit: 0"
check "a missing path" "$(cd "$mod_unix" && probe run "$exe \"C:\\gone\"")" \
  "message: Folder not found: C:\\gone"$'\n\n'"\"C:\\gone\" does not exist."$'\n'"folder: $mod"$'\n'"exit: 0"
check "--version" "$(probe run "$exe --version")" "message: musterly $version"$'\n'"exit: 0"
help=$(probe run "$exe --help") || fail "--help: the probe failed"
grep -q '^message: Usage: musterly.exe \[FOLDER\]' <<<"$help" || fail "--help"

echo "== a running Musterly stops a silent install, which changes nothing"
# Not through a pipe: the program would hold it open.
wine "$build/win32/probe.exe" start "$default_dir\\musterly.exe" >/dev/null 2>&1 || fail "Musterly did not start"
before=$(cd "$(winepath -u "$default_dir")" && ls -l --time-style=+%s.%N; win reg query "$uninstall_key")
status=0; probe exec "$setup /S /D=C:\\Elsewhere" || status=$?
check "install status while running" "$status" 3
wineserver_ok=$(probe close && echo closed)
check "Musterly closed" "$wineserver_ok" closed
after=$(cd "$(winepath -u "$default_dir")" && ls -l --time-style=+%s.%N; win reg query "$uninstall_key")
[[ $before == "$after" ]] || fail "a refused install changed something"
[[ ! -e $WINEPREFIX/drive_c/Elsewhere ]] || fail "a refused install made its folder"

echo "== a running Musterly, the window or the command line, stops the uninstall, silent (/S or"
echo "   /s) with or without _?= and interactive, which changes nothing and leaves nothing in %TEMP%"
# The command line kept running, or a file kept open, by a holder of our own (holder.cpp), as
# long as the test needs.
holder=$work/holder.exe
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -Wall -Wextra -Werror -o "$holder" "$here/holder.cpp"
hold() {  # run EXE | open FILE (Windows path): until release
  rm -f "$work/release"
  wine "$holder" "$1" "$2" "$(winpath "$work")\\release" >"$work/holder.log" 2>&1 &
  holder_pid=$!
  local tries
  for (( tries = 0; tries < 300; tries++ )); do
    grep -qs '^holding' "$work/holder.log" && return 0
    sleep 0.1
  done
  fail "the holder did not $1 $2: $(cat "$work/holder.log")"
}
release() { touch "$work/release"; wait "$holder_pid" || fail "the holder: $(cat "$work/holder.log")"; }
state() { cd "$(winepath -u "$default_dir" 2>/dev/null)" && ls -l --time-style=+%s.%N; win reg query "$uninstall_key"; ls -A "$temp_unix"; }
uninstaller="\"$default_dir\\uninstall.exe\""
refused() {  # WHAT is running
  local spelling status
  for spelling in "/S" "/S _?=$default_dir" "/s" "/s _?=$default_dir"; do
    status=0; probe exec "$uninstaller $spelling" || status=$?
    check "uninstall $spelling while $1 runs: status" "$status" 3
    [[ $(state) == "$before" ]] || fail "uninstall $spelling while $1 runs changed something"
  done
}
before=$(state)
wine "$build/win32/probe.exe" start "$default_dir\\musterly.exe" >/dev/null 2>&1 || fail "Musterly did not start"
refused "the window"
check "Musterly closed" "$(probe close && echo closed)" closed
hold run "$default_dir\\musterly-cli.exe"
refused "the command line"
check "the uninstall, interactive, while the command line runs" "$(probe run "$uninstaller")" \
  "message: Musterly is running (musterly-cli.exe is in use). Please close it, then press Retry."$'\n'"exit: 3"
release
# Once every process has ended: no helper removes anything later either.
timeout 60 wineserver -w || fail "Wine's processes did not end"
[[ $(state) == "$before" ]] || fail "a refused uninstall changed something once every process ended"

echo "== the quiet uninstall, as the registry says, keeps a file the user put in the folder, and nothing else"
echo notes >"$(winepath -u "$default_dir")/notes.txt"
status=0; probe exec "$(reg_value "$uninstall_key" QuietUninstallString)" || status=$?
check "uninstall status" "$status" 0
# No waiting for Wine's processes first: the command returns once the removal is done, all but
# what the helper removes once the uninstaller has ended.
win reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is left when the command returned"
wait_for_helper
check "left in the folder" "$(ls -A "$(winepath -u "$default_dir")")" "notes.txt"
rm "$(winepath -u "$default_dir")/notes.txt"
rmdir "$(winepath -u "$default_dir")" "$(winepath -u "$local_app_data\\Programs")" 2>/dev/null || true
check_removed "$default_dir"

echo "== a lower version into a folder with spaces, then this one over it, refused while the command"
echo "   line runs: nothing changes, not one file"
spaced='C:\My Games\Musterly Tools'
status=0; probe exec "$old_setup /S /D=$spaced" || status=$?
check "old install status" "$status" 0
wineserver -w
check "old DisplayVersion" "$(reg_value "$uninstall_key" DisplayVersion)" "0.9.0.0"
installation() { cd "$(winepath -u "$spaced" 2>/dev/null)" && ls -l --time-style=+%s.%N; win reg query "$uninstall_key"; }
before=$(installation)
hold run "$spaced\\musterly-cli.exe"
status=0; probe exec "$setup /S" || status=$?
check "upgrade status while the command line runs" "$status" 3
release
[[ $(installation) == "$before" ]] || fail "a refused upgrade changed something: $(diff <(echo "$before") <(installation))"

echo "== an upgrade that cannot finish changes nothing: with a file another program keeps open, the"
echo "   files replaced before it are put back"
hold open "$spaced\\README.txt"
status=0; probe exec "$setup /S" || status=$?
check "upgrade status while README.txt is open" "$status" 2
release
[[ $(installation) == "$before" ]] || fail "a failed upgrade changed something: $(diff <(echo "$before") <(installation))"
status=0; probe exec "$setup /S" || status=$?
check "upgrade status" "$status" 0
wineserver -w
check_installed "$spaced"
[[ ! -e $(winepath -u "$default_dir") ]] || fail "the upgrade went into the default folder"
check "the upgraded program opens a folder" "$(open_with "$folder_verb" %1 "$mod")" "folder: $mod"$'\n'"exit: 0"

echo "== into another folder: the installation moves, by its own uninstaller, which keeps the user's file"
echo notes >"$(winepath -u "$spaced")/notes.txt"
moved='C:\Moved Here\Musterly'
status=0; probe exec "$setup /S /D=$moved" || status=$?
check "install status" "$status" 0
wineserver -w
check_installed "$moved"
wait_for_helper
check "left in the first folder" "$(ls -A "$(winepath -u "$spaced")")" "notes.txt"
rm -r "$WINEPREFIX/drive_c/My Games"

echo "== the quiet uninstall"
wineserver -w
status=0; probe exec "$(reg_value "$uninstall_key" QuietUninstallString)" || status=$?
check "uninstall status" "$status" 0
check_removed "$moved"

echo "== into a folder of the user's files: refused, nothing written; into an empty one: the"
echo "   uninstall leaves the folder, which the install did not make"
mine=$WINEPREFIX/drive_c/Mine
mkdir "$mine" && echo "my readme" >"$mine/README.txt" && echo "my licence" >"$mine/LICENSE.txt"
mine_state() { cd "$mine" && ls -l --time-style=+%s.%N && sha256sum ./*; }
before=$(mine_state)
status=0; probe exec "$setup /S /D=C:\\Mine" || status=$?
check "install status" "$status" 2
wineserver -w
check "the user's files" "$(mine_state)" "$before"
win reg query "$uninstall_key" >/dev/null 2>&1 && fail "a refused install made an uninstall entry"
[[ ! -e $shortcut ]] || fail "a refused install made the shortcut"
rm "$mine"/*
status=0; probe exec "$setup /S /D=C:\\Mine" || status=$?
check "install status, empty folder" "$status" 0
wineserver -w
check_installed 'C:\Mine'
status=0; probe exec "$(reg_value "$uninstall_key" QuietUninstallString)" || status=$?
check "uninstall status" "$status" 0
wait_for_helper
check "the folder after the uninstall" "$(ls -A "$mine" && echo left)" left
rmdir "$mine"
check_removed 'C:\Mine'

echo "== into the default folder, and out again: Programs, which it made, goes too"
status=0; probe exec "$setup /S" || status=$?
check "install status" "$status" 0
wineserver -w
status=0; probe exec "$(reg_value "$uninstall_key" QuietUninstallString)" || status=$?
check "uninstall status" "$status" 0
check_removed "$default_dir"

echo "== as Installed apps runs it, without _?=: it still runs in place and returns once done,"
echo "   from a folder whose name cmd.exe would misread, and which the installation made with its parent"
odd='C:\Zoë'"'"'s & 100% Tools\Musterly'
status=0; probe exec "$setup /S /D=$odd" || status=$?
check "install status" "$status" 0
wineserver -w
check_installed "$odd"
status=0; probe exec "$(reg_value "$uninstall_key" UninstallString) /S" || status=$?
check "uninstall status" "$status" 0
win reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is left when the command returned"
check_removed "$odd"

echo "== a record of a made folder that is not the installation folder or above it removes nothing"
echo "   outside: neither that folder nor a parent whose name it begins"
status=0; probe exec "$setup /S /D=C:\\Tools Extra\\Musterly" || status=$?
check "install status" "$status" 0
wineserver -w
check "MadeFolder" "$(reg_value "$uninstall_key" MadeFolder)" 'C:\Tools Extra'
win reg add "$uninstall_key" /v MadeFolder /d 'C:\Tools' /f >/dev/null
mkdir "$WINEPREFIX/drive_c/Tools"
status=0; probe exec "$(reg_value "$uninstall_key" QuietUninstallString)" || status=$?
check "uninstall status" "$status" 0
wait_for_helper
check "the installation folder, not recorded as made" "$(ls -A "$WINEPREFIX/drive_c/Tools Extra/Musterly" && echo left)" left
[[ -d $WINEPREFIX/drive_c/Tools\ Extra && -d $WINEPREFIX/drive_c/Tools ]] || fail "a folder outside was removed"
rm -d "$WINEPREFIX/drive_c/Tools Extra/Musterly" "$WINEPREFIX/drive_c/Tools Extra" "$WINEPREFIX/drive_c/Tools" 2>/dev/null || true
check_removed 'C:\Tools Extra\Musterly'

wineserver -k || true
if (( failures > 0 )); then echo "$failures failures" >&2; exit 1; fi
echo "installer checked"
