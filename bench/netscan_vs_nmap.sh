#!/bin/bash
# The scanner beside nmap on the namespace test network of
# tests/netns/scannet.sh, in the same run:
# - time to find the live hosts of a /24 with 60 of them (our probe phase,
#   ping and 14 TCP ports per address, against "nmap -n -sn"), RUNS times
#   each, medians and their ratio; once for a /20 with 20 live hosts;
# - the devices of the service network as we name them, beside the
#   services "nmap -n -sV --version-light" names on the same hosts.
#   bench/netscan_vs_nmap.sh BUILD_LINUX [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: netscan_vs_nmap.sh BUILD_LINUX [RUNS]}" && pwd)
runs=${2:-5}
command -v nmap >/dev/null || { echo "nmap is not installed" >&2; exit 1; }
inner=$(mktemp /tmp/avscan-bench.XXXXXX)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<INNER
#!/bin/bash
set -euo pipefail
cli=$build/bench/netscan_cli
out=\$(mktemp -d)
ours=() theirs=()
for i in \$(seq $runs); do
  \$cli 10.232.0.0/24 >"\$out/ours.json" 2>"\$out/ours.txt"
  ours+=(\$(sed -E 's/.*probed_s=([0-9.]+).*/\1/' "\$out/ours.txt"))
  oursFound=\$(sed -E 's/.*found=([0-9]+).*/\1/' "\$out/ours.txt")
  s=\$(date +%s.%N)
  nmap -n -sn 10.232.0.0/24 -oG "\$out/nmap-sn.txt" >/dev/null
  e=\$(date +%s.%N)
  theirs+=(\$(echo "\$e - \$s" | bc))
  nmapFound=\$(grep -c 'Status: Up' "\$out/nmap-sn.txt")
  echo "run \$i: ours \${ours[-1]} s (\$oursFound hosts), nmap -sn \${theirs[-1]} s (\$nmapFound hosts)"
done
median() { printf '%s\n' "\$@" | sort -g | awk '{a[NR]=\$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=\$(median "\${ours[@]}"); mt=\$(median "\${theirs[@]}")
echo "median: ours \$mo s, nmap -n -sn \$mt s, ratio ours/nmap \$(echo "scale=2; \$mo / \$mt" | bc)"

\$cli 10.233.0.0/20 >/dev/null 2>"\$out/ours20.txt"
s=\$(date +%s.%N)
nmap -n -sn 10.233.0.0/20 -oG "\$out/nmap-sn20.txt" >/dev/null
e=\$(date +%s.%N)
echo "/20 with 20 live hosts: ours \$(cat "\$out/ours20.txt"), nmap -n -sn \$(echo "\$e - \$s" | bc) s (\$(grep -c 'Status: Up' "\$out/nmap-sn20.txt") hosts)"

\$cli 10.231.0.0/24 >"\$out/devices.json" 2>"\$out/devices.txt"
cat "\$out/devices.txt"
hosts=\$(python3 -c 'import json,sys; print(",".join(t["ip"] for t in json.load(open(sys.argv[1]))["found"]))' "\$out/devices.json")
s=\$(date +%s.%N)
nmap -n -sV --version-light -oG "\$out/nmap-sv.txt" \${hosts//,/ } >/dev/null
e=\$(date +%s.%N)
echo "nmap -n -sV --version-light on \$(echo "\$hosts" | tr , '\n' | wc -l) hosts: \$(echo "\$e - \$s" | bc) s"
python3 - "\$out/devices.json" "\$out/nmap-sv.txt" <<'PY'
import json, re, sys
run = json.load(open(sys.argv[1]))
nmap = {}
for line in open(sys.argv[2]):
    m = re.match(r"Host: (\S+) .*Ports: (.*?)(\t|$)", line)
    if not m: continue
    services = []
    for p in m.group(2).split(", "):
        f = p.split("/")
        if len(f) >= 7 and f[1] == "open":
            services.append(f"{f[0]} {f[4]}" + (f" ({f[6]})" if f[6] else ""))
    nmap[m.group(1)] = "; ".join(services)
print("| address | our name | vendor | description | nmap -sV --version-light |")
print("|---|---|---|---|---|")
for t in run["found"]:
    print(f"| {t['ip']} | {t.get('hostname','')} | {t.get('vendor','')} | {t.get('info','')} | {nmap.get(t['ip'], '(no open TCP port)')} |")
PY
rm -rf "\$out"
INNER
chmod +x "$inner"
"$root/tests/netns/scannet.sh" "$inner"
