#!/usr/bin/env bash
# Runs a command with one Wine server held for all of it (the caller sets WINEPREFIX), then
# ends that server. A server that ends between two programs can drop the next one as it
# connects ("wine client error ... reset by peer"). Usage: wine-session.sh COMMAND [ARG...]
set -u
wineserver -k 2>/dev/null || true
wineserver -p
# Wine's background programs start with the first program and the first window, and keep
# the output they were started with: started here on none, a test's output ends with it.
wine cmd /c exit </dev/null >/dev/null 2>&1
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
"$@"
status=$?
wineserver -k
exit $status
