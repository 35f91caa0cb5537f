#!/usr/bin/env bash
# Throughput of file downloads and uploads through the agent, in chromium's
# viewer, over the session WebSocket (through the dev server's relay) and
# over the data channel, beside the raw carriers measured in the same run:
# 60 KiB messages through the relay (relay_bench) and over the data channel
# from our WebRTC stack to chromium (interop.mjs). Also the agent's peak
# memory, for a small and a large file. Figures only; nothing is asserted.
#   bench/transfer_bench/run.sh [BUILD_LINUX] [MB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
mb=${2:-200}
e2e=$root/tests/e2e
args=("$build/tools/devserver/devserver" "$build/src/cmd/ambervolta-agent" "$root/tools/viewer")
out=$(mktemp -d /tmp/av-transfer-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

"$build/bench/relay_bench" 400 | tee "$out/relay"
"$e2e/rtc/netns.sh" node "$e2e/rtc/interop.mjs" "$build/tests/unit/rtc_interop_peer" >"$out/interop" 2>&1 || true
grep throughput "$out/interop" || { echo "no data-channel baseline"; tail "$out/interop"; }
for size in 5 "$mb"; do
  AV_FILE_MB=$size node "$e2e/viewer/files.mjs" "${args[@]}" | grep -E 'upload|download|memory|PASS|FAIL' | sed "s/^/ws  /" | tee -a "$out/ws"
  AV_FILE_MB=$size AV_CARRIER=rtc "$e2e/rtc/netns.sh" node "$e2e/viewer/files.mjs" "${args[@]}" |
    grep -E 'upload|download|memory|PASS|FAIL' | sed "s/^/rtc /" | tee -a "$out/rtc"
done

relay=$(sed -nE 's/.*through the relay ([0-9.]+) MB\/s.*/\1/p' "$out/relay")
dc=$(sed -nE 's/.*= ([0-9.]+) MB\/s.*/\1/p' "$out/interop" | head -1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
for carrier in ws rtc; do
  base=$relay
  [ "$carrier" = rtc ] && base=${dc:-0}
  for dir in upload download; do
    v=$(grep -E "^$carrier +$dir $mb MB" "$out/$carrier" | sed -nE 's/.*= ([0-9.]+) MB\/s.*/\1/p' || true)
    echo "$carrier $dir ${mb} MB: ${v:-?} MB/s, raw carrier ${base} MB/s, ratio $(ratio "${v:-0}" "$base")"
  done
done
