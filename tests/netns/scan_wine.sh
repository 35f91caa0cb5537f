#!/bin/bash
# Run by scannet.sh in the scanner's namespace: the Windows build of the
# scanner under Wine, with a Wine prefix of its own booted here, so that
# Wine's device services (which carry out IcmpSendEcho) live in this
# namespace too. Checks every device against what its server says; Wine's
# arp.exe prints nothing, so MACs and the ARP-only device are not expected.
# Skips (77) without AV_WIN_BUILD (set by tests/win/run-under-wine).
[ -n "${AV_WIN_BUILD:-}" ] || { echo "skipped: AV_WIN_BUILD not set" >&2; exit 77; }
exe=$AV_WIN_BUILD/tests/win/netscan_cli_win.exe
[ -f "$exe" ] || { echo "skipped: no $exe" >&2; exit 77; }
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/avscan-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
out=$(timeout 200 wine "$exe" 10.231.0.0/24) || { echo "scan failed: $out" >&2; exit 1; }
python3 "$(dirname "$0")/scan_expect.py" "$out"
