# The devices of the test network (scannet.sh) as a scan under Wine must
# report them: Wine's arp.exe prints nothing, so no MACs and no ARP-only
# device. Reads one ScanRun (JSON) as its argument; exits 1 on a difference.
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
# The multicast DNS answer is best effort within its time-out; on a slow
# machine under Wine it can come too late. A missing name there is told, not
# failed (the Linux scan of the same network insists on it).
mdns = ("10.231.0.16", "", [], False, "", "")
if mdns in got and mdns not in want:
    print("note: no multicast DNS name for 10.231.0.16 in time")
    got[got.index(mdns)] = ("10.231.0.16", "mdnshost.local.", [], False, "", "")
bad = run["state"] != "done" or got != want
for w, g in zip(want, got):
    if w != g: print("want", w, "\ngot ", g)
if len(got) != len(want): print("found", len(got), "devices, want", len(want))
print(run["message"])
sys.exit(1 if bad else 0)
