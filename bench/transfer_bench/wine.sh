#!/usr/bin/env bash
# Transfer speed of the real exe under Wine beside the Linux build, measured
# in the same run: an upload and a download through chromium's viewer (over
# the session WebSocket and over the data channel) and the update download
# (update_fetch against a local HTTP server, plain and TLS). Each figure is
# the median of RUNS runs. Several Windows builds (an older one beside the
# current one, say) are measured in turns within the same runs. Figures
# only; nothing is asserted.
#   bench/transfer_bench/wine.sh [BUILD_LINUX [MB [RUNS [BUILD_WINDOWS...]]]]
# A Windows build folder needs src/cmd/ambervolta-agent.exe,
# bench/transfer_bench/update_fetch.exe and tests/win/win_trust_root.exe.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
lin=${1:-$root/build/linux}
mb=${2:-40}
runs=${3:-5}
shift 3 2>/dev/null || shift $#
wins=("$@")
[ ${#wins[@]} -eq 0 ] && wins=("$root/build/windows")
win=${wins[0]}
e2e=$root/tests/e2e
args=("$lin/tools/devserver/devserver" "$lin/src/cmd/ambervolta-agent" "$root/tools/viewer")

work=$(mktemp -d /tmp/av-wine-bench.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=90
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x800x24 +extension RANDR -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=:$display
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
wineboot -i >"$work/wineboot.log" 2>&1 && wineserver -w
# The shell folders of a new prefix link to the Unix home: real folders
# instead, so the test files stay inside the prefix.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  [ -L "$link" ] && rm "$link" && mkdir "$link"
done
wine "$win/tests/win/win_trust_root.exe" "$root/tests/certs/ca.pem" >/dev/null 2>&1 || echo "could not trust the test CA in the prefix"
wineserver -w

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figure() { sed -nE "s/^$1 .*= ([0-9.]+) MB\/s.*/\1/p"; }
out=$work/figures
: >"$out"

# Files through the viewer: files.mjs prints "upload N MB ... = R MB/s" and
# "download N MB ... = R MB/s".
for i in $(seq "$runs"); do
  for build in linux "${!wins[@]}"; do
    exe=()
    [ "$build" != linux ] && exe=(AV_AGENT_EXE="${wins[$build]}/src/cmd/ambervolta-agent.exe") && build=wine$build
    env "${exe[@]}" AV_FILE_MB="$mb" node "$e2e/viewer/files.mjs" "${args[@]}" >"$work/log" 2>&1
    for dir in upload download; do echo "$build ws $dir $(figure "$dir" <"$work/log")" >>"$out"; done
    env "${exe[@]}" AV_FILE_MB="$mb" AV_CARRIER=rtc "$e2e/rtc/netns.sh" node "$e2e/viewer/files.mjs" "${args[@]}" >"$work/log" 2>&1
    for dir in upload download; do echo "$build rtc $dir $(figure "$dir" <"$work/log")" >>"$out"; done
    grep -q PASS "$work/log" || tail -5 "$work/log"
  done
done

# The update download: a signed release of MB megabytes from a local server.
rel=$work/www
mkdir -p "$rel/api/agent"
head -c $((mb << 20)) /dev/urandom >"$rel/release.exe"
key=$("$lin/tools/sign-release/sign-release" keygen "$work/release.key")
"$lin/tools/sign-release/sign-release" sign "$work/release.key" 9.9.9 /release.exe "$rel/release.exe" >"$rel/api/agent/latest"
for scheme in http https; do
  tls=()
  [ "$scheme" = https ] && tls=("$root/tests/certs/server.pem" "$root/tests/certs/server.key")
  python3 "$here/serve.py" "$rel" "${tls[@]}" >"$work/port" &
  server=$!
  for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  origin="$scheme://127.0.0.1:$(cat "$work/port")"
  for i in $(seq "$runs"); do
    rm -f "$work/got-linux" "$work/got-wine.exe"
    SSL_CERT_FILE=$root/tests/certs/ca.pem "$lin/bench/transfer_bench/update_fetch" "$origin" "$key" "$work/got-linux" >"$work/log" 2>&1
    echo "linux update-$scheme download $(figure update <"$work/log")" >>"$out"
    for w in "${!wins[@]}"; do
      rm -f "$work/got-wine.exe"
      wine "${wins[$w]}/bench/transfer_bench/update_fetch.exe" "$origin" "$key" "$(winepath -w "$work/got-wine.exe")" >"$work/log" 2>&1
      echo "wine$w update-$scheme download $(figure update <"$work/log")" >>"$out"
      grep -q "MB/s" "$work/log" || tail -3 "$work/log"
    done
  done
  kill "$server"; wait "$server" 2>/dev/null; server=
  : >"$work/port"
done

echo "each run (build carrier direction MB/s):"
sed 's/^/  /' "$out"
echo "median of $runs runs, $mb MB, in MB/s; wineN is the Nth Windows build, ratio = wineN / linux:"
for w in "${!wins[@]}"; do echo "wine$w: ${wins[$w]}"; done
header="carrier        direction    linux"
for w in "${!wins[@]}"; do header+=$(printf ' %8s %6s' "wine$w" ratio); done
echo "$header"
while read -r carrier dir; do
  l=$(awk -v c="$carrier" -v d="$dir" '$1 == "linux" && $2 == c && $3 == d { print $4 }' "$out" | grep -v '^$' | median)
  line=$(printf '%-14s %-9s %8s' "$carrier" "$dir" "$l")
  for w in "${!wins[@]}"; do
    v=$(awk -v b="wine$w" -v c="$carrier" -v d="$dir" '$1 == b && $2 == c && $3 == d { print $4 }' "$out" | grep -v '^$' | median)
    r=$(awk -v a="$v" -v b="$l" 'BEGIN { if (b > 0 && a > 0) printf "%.2f", a / b; else print "n/a" }')
    line+=$(printf ' %8s %6s' "$v" "$r")
  done
  echo "$line"
done <<'LIST'
ws upload
ws download
rtc upload
rtc download
update-http download
update-https download
LIST
