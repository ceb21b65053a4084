#!/usr/bin/env bash
# The program file copies alone into a mod folder: under 3 MB, importing only DLLs that every
# Windows has. Usage: check_exe.sh musterly.exe
set -euo pipefail
exe=$1
size=$(stat -c %s "$exe")
echo "$exe: $size bytes"
(( size < 3 * 1024 * 1024 )) || { echo "FAIL: larger than 3 MB" >&2; exit 1; }
# advapi32: a save keeps a data file's access rules.
allowed=" kernel32.dll advapi32.dll user32.dll gdi32.dll comctl32.dll shell32.dll ole32.dll oleacc.dll msvcrt.dll "
status=0
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print tolower($3) }'); do
  echo "imports $dll"
  [[ $allowed == *" $dll "* ]] || { echo "FAIL: imports $dll" >&2; status=1; }
done
exit $status
