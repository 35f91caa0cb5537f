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
python3 - "$out" <<'PY'
import json, sys
run = json.loads(sys.argv[1])
want = [
    ("10.231.0.1", "", [], False, "", ""),
    ("10.231.0.10", "FILESRV", [445, 139], True, "", "Windows-Netzwerk: FILESRV Windows 6.1 (Build 0)"),
    ("10.231.0.11", "sshhost.test.", [22], False, "", "SSH: OpenSSH_9.2p1"),
    ("10.231.0.12", "", [80], False, "", "Web: Ambervolta Testseite · Server: nginx/1.22.1"),
    ("10.231.0.13", "webhost.test", [443], False, "Synology", "Web: Gesicherte Verwaltung & Status · Server: nginx/1.22.1"),
    ("10.231.0.14", "printer1.test", [], False, "HP", "SNMP: HP LaserJet Pro M404dn"),
    ("10.231.0.15", "Ambervolta Router", [], False, "Ambervolta Netz GmbH", "Ambervolta Netz GmbH · UPnP: AV Router 1"),
    ("10.231.0.16", "mdnshost.local.", [], False, "", ""),
    ("10.231.0.17", "rdphost.test", [3389], True, "", ""),
    ("10.231.0.20", "", [], False, "", ""),
    ("10.231.0.21", "", [], False, "", ""),
]
got = [(t["ip"], t.get("hostname", ""), t["ports"], t["windows"], t.get("vendor", ""), t.get("info", "")) for t in run["found"]]
bad = run["state"] != "done" or got != want
for w, g in zip(want, got):
    if w != g: print("want", w, "\ngot ", g)
if len(got) != len(want): print("found", len(got), "devices, want", len(want))
print(run["message"])
sys.exit(1 if bad else 0)
PY
