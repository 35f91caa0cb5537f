#!/usr/bin/env bash
# Two monitors under Wine: an Xorg display with the dummy driver (a virtual
# screen of 2304x800), split by xrandr into a primary of 1280x800 and a second
# monitor of 1024x768 left of it, then the TwoMonitors cases of the capture
# test on it. Owns its display and Wine prefix. Exit 77 (skipped) when the
# Windows build is unknown (AV_WIN_BUILD, set by run-under-wine) or Xorg
# cannot start here.
set -uo pipefail
exe=${AV_WIN_BUILD:-}/tests/win/win_capture_test.exe
[ -n "${AV_WIN_BUILD:-}" ] && [ -f "$exe" ] || { echo "skipped: no Windows build (AV_WIN_BUILD)"; exit 77; }
command -v Xorg >/dev/null && command -v xrandr >/dev/null || { echo "skipped: Xorg or xrandr missing"; exit 77; }

work=$(mktemp -d /tmp/av-two-monitors.XXXXXX)
cat >"$work/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
CONF

display=60
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xorg :$display -config "$work/xorg.conf" -noreset -nolisten tcp -logfile "$work/xorg.log" >"$work/xorg.out" 2>&1 &
xorg=$!
export DISPLAY=:$display
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xorg" >/dev/null 2>&1 || true
  wait "$xorg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 100); do
  [ -e /tmp/.X11-unix/X$display ] && xrandr >/dev/null 2>&1 && break
  kill -0 "$xorg" 2>/dev/null || break
  sleep 0.1
done
xrandr >/dev/null 2>&1 || { echo "skipped: Xorg with the dummy driver does not start"; tail -5 "$work/xorg.log"; exit 77; }
xrandr --output DUMMY0 --primary --mode 1280x800 &&
  xrandr --addmode DUMMY1 1024x768 &&
  xrandr --output DUMMY1 --mode 1024x768 --left-of DUMMY0 || { echo "xrandr could not make two monitors"; exit 1; }
xrandr | grep -E '^DUMMY[01] '

wineboot -i >"$work/wineboot.log" 2>&1 || { echo "wineboot failed"; cat "$work/wineboot.log"; exit 1; }
wineserver -w 2>/dev/null || true
AV_TWO_MONITORS=1 AV_CAPTURE_SHOTS=${AV_CAPTURE_SHOTS:-$PWD} wine "$exe" --gtest_filter='TwoMonitors.*'
