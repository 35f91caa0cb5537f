#!/usr/bin/env bash
# Dragging files out under Wine: an OLE drag source of files (as Explorer is
# one) starts a drag with the left button held on the X display, and the
# exe's collect-file-drag helper puts its drop target under the pointer,
# releases the button and prints the dropped paths. Runs in the display and
# Wine prefix of tests/win/run-under-wine; exit 77 (skipped) without them.
set -uo pipefail
exe=${AV_AGENT_EXE:-}
src=${AV_WIN_BUILD:-}/tests/win/win_drag_source_probe.exe
[ -n "$exe" ] && [ -f "$src" ] && [ -n "${DISPLAY:-}" ] || { echo "skipped: needs tests/win/run-under-wine"; exit 77; }
command -v xdotool >/dev/null || { echo "skipped: xdotool missing"; exit 77; }
work=$(mktemp -d /tmp/av-drag.XXXXXX)
source_pid=
cleanup() {
  xdotool mouseup 1 2>/dev/null || true
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The drag source's last line (Wine's console ends lines with CR LF).
effect() { tr -d '\r' <"$work/source.out" | tail -1; }

# Starts the drag source with the given paths and holds the button down.
start_drag() {
  wine "$src" "$@" >"$work/source.out" 2>/dev/null &
  source_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/source.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/source.out" || fail "the drag source did not start"
  xdotool mousemove 400 300 mousedown 1
  sleep 0.5
  xdotool mousemove 410 310
  sleep 0.3
  xdotool mousemove 420 320
  sleep 0.5
}
end_drag() {
  xdotool mouseup 1
  for _ in $(seq 50); do kill -0 "$source_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
  source_pid=
}

# No button held: no drag, the JSON null.
out=$(wine "$exe" collect-file-drag 2>"$work/err"); rc=$?
[ $rc -eq 0 ] && [ "$out" = "null" ] || fail "without a drag: rc $rc, output '$out', $(cat "$work/err")"
echo "no drag: $out"

# Two files dragged: both dropped onto the helper's target, copied.
start_drag 'C:\windows\win.ini' 'C:\windows\system.ini'
out=$(wine "$exe" collect-file-drag 2>"$work/err"); rc=$?
end_drag
echo "two files: rc $rc, output $out, source: $(effect)"
[ $rc -eq 0 ] || fail "collect-file-drag failed: $(cat "$work/err")"
[ "$out" = '["C:\\windows\\win.ini","C:\\windows\\system.ini"]' ] || fail "unexpected paths: $out"
[ "$(effect)" = copy ] || fail "the drag source saw no copy"

# 33 files: refused, and the drop is refused too.
many=()
for i in $(seq 33); do many+=("C:\\windows\\f$i.txt"); done
start_drag "${many[@]}"
out=$(wine "$exe" collect-file-drag 2>"$work/err"); rc=$?
end_drag
echo "33 files: rc $rc, $(tr -d '\r' <"$work/err" | tail -1), source: $(effect)"
[ $rc -eq 1 ] || fail "33 files were accepted: $out"
grep -q "Maximal 32 Dateien gleichzeitig herausziehen" "$work/err" || fail "wrong error: $(cat "$work/err")"
[ "$(effect)" != copy ] || fail "the refused drop was copied"
echo PASS
