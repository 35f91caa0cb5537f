#!/bin/bash
# The scanner beside nmap on the namespace test network of
# tests/netns/scannet.sh, in the same run, RUNS times each in turn (ours,
# "nmap -n -sn", "nmap -n -sV --version-light -p <our ports>"), for
#   10.231.0.0/24  the service devices (12 with the scanner),
#   10.232.0.0/24  61 live hosts,
#   10.234.0.0/22  19 live hosts;
# whole-program wall seconds and peak memory from /usr/bin/time, medians and
# the ratios ours/nmap; our most open descriptors and threads (sampled by
# netscan_cli). Then the devices of the service network as we name them,
# beside the services nmap -sV names.
#   bench/netscan_vs_nmap.sh BUILD_LINUX [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: netscan_vs_nmap.sh BUILD_LINUX [RUNS]}" && pwd)
runs=${2:-5}
command -v nmap >/dev/null || { echo "nmap is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }
inner=$(mktemp /tmp/avscan-bench.XXXXXX)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<INNER
#!/bin/bash
set -euo pipefail
cli=$build/bench/netscan_cli
runs=$runs
INNER
cat >>"$inner" <<'INNER'
ports=445,3389,5985,5986,139,21,22,23,80,443,515,631,8080,9100
out=$(mktemp -d)
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# timed FILE CMD...: wall seconds and peak kilobytes of CMD into FILE.
timed() { local f=$1; shift; /usr/bin/time -o "$f" -f "%e %M" "$@"; }
echo "| network | live | ours s | nmap -sn s | nmap -sV s | ours/-sn | ours/-sV | our peak fds | our peak threads | our peak MB | nmap -sn MB | nmap -sV MB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for net in 10.231.0.0/24 10.232.0.0/24 10.234.0.0/22; do
  o=() n=() v=() om=() nm=() vm=() fds=() threads=()
  for i in $(seq "$runs"); do
    timed "$out/t" "$cli" "$net" >"$out/ours.json" 2>"$out/ours.txt"
    read -r s m <"$out/t"; o+=("$s"); om+=("$m")
    fds+=($(sed -E 's/.*peak_fds=([0-9]+).*/\1/' "$out/ours.txt"))
    threads+=($(sed -E 's/.*peak_threads=([0-9]+).*/\1/' "$out/ours.txt"))
    found=$(sed -E 's/.*found=([0-9]+).*/\1/' "$out/ours.txt")
    timed "$out/t" nmap -n -sn "$net" -oG "$out/sn.txt" >/dev/null
    read -r s m <"$out/t"; n+=("$s"); nm+=("$m")
    up=$(grep -c 'Status: Up' "$out/sn.txt")
    timed "$out/t" nmap -n -sV --version-light -p "$ports" "$net" -oG "$out/sv.txt" >/dev/null
    read -r s m <"$out/t"; v+=("$s"); vm+=("$m")
    echo "$net run $i: ours ${o[-1]} s ($found devices), nmap -sn ${n[-1]} s ($up up), nmap -sV ${v[-1]} s" >&2
  done
  mo=$(median "${o[@]}"); mn=$(median "${n[@]}"); mv=$(median "${v[@]}")
  echo "| $net | $found | $mo | $mn | $mv | $(echo "scale=2; $mo / $mn" | bc) | $(echo "scale=2; $mo / $mv" | bc) |" \
    "$(median "${fds[@]}") | $(median "${threads[@]}") | $(( $(median "${om[@]}") / 1024 )) |" \
    "$(( $(median "${nm[@]}") / 1024 )) | $(( $(median "${vm[@]}") / 1024 )) |"
  [ "$net" = 10.231.0.0/24 ] && cp "$out/ours.json" "$out/devices.json" && cp "$out/sv.txt" "$out/nmap-sv.txt"
done
python3 - "$out/devices.json" "$out/nmap-sv.txt" <<'PY'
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
print()
print("| address | our name | vendor | description | nmap -sV --version-light |")
print("|---|---|---|---|---|")
for t in run["found"]:
    print(f"| {t['ip']} | {t.get('hostname','')} | {t.get('vendor','')} | {t.get('info','')} | {nmap.get(t['ip'], '(no open TCP port)')} |")
PY
rm -rf "$out"
INNER
chmod +x "$inner"
"$root/tests/netns/scannet.sh" "$inner"
