#!/usr/bin/env bash
# The tray icon in a desktop with a notification area: runs the TrayShell case
# of win_ui_test inside Wine's explorer desktop ("explorer /desktop=...",
# which draws a taskbar with its notification area). Run by run-under-wine's
# prefix and display (AV_WIN_BUILD names the Windows build).
set -uo pipefail
exe=${AV_WIN_BUILD:?set by tests/win/run-under-wine}/tests/win/win_ui_test.exe
[ -e "$exe" ] || { echo "skipped: $exe is missing"; exit 77; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
AV_TRAY_SHELL=1 timeout 180 wine explorer /desktop=avtray,1280x800 "$exe" --gtest_filter='TrayShell.*' >"$out" 2>&1
cat "$out"
grep -q '\[  PASSED  \] 1 test' "$out"
