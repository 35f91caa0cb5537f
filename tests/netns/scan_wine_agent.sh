#!/bin/bash
# Run by scannet.sh in the scanner's namespace: the real ambervolta-agent.exe
# installed as a host under Wine (a prefix of its own booted here, as in
# scan_wine.sh), the dev server on this namespace's loopback. A scan asked for
# through the dev server arrives as "netscan_run" reports; the last one must
# list the devices of the test network. Skips (77) without AV_WIN_BUILD.
#   scan_wine_agent.sh DEVSERVER CERTS_DIR
[ -n "${AV_WIN_BUILD:-}" ] || { echo "skipped: AV_WIN_BUILD not set" >&2; exit 77; }
devserver=$1
certs=$2
exe=$AV_WIN_BUILD/src/cmd/ambervolta-agent.exe
[ -f "$exe" ] || { echo "skipped: no $exe" >&2; exit 77; }
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/avscan-agent.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
origin=https://127.0.0.1:18443
devpid=
cleanup() {
  wine "$exe" uninstall >/dev/null 2>&1 </dev/null
  [ -n "$devpid" ] && kill "$devpid" 2>/dev/null && wait "$devpid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
fail() {
  echo "$1" >&2
  echo "---- helper.log" >&2
  cat "$WINEPREFIX/drive_c/ProgramData/Ambervolta/helper.log" >&2 2>/dev/null
  echo "---- dev server" >&2
  tail -20 "$WINEPREFIX/devserver.log" >&2
  exit 1
}
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
wineserver -w 2>/dev/null  # the service manager is ready once the boot has settled
"$devserver" --listen 127.0.0.1:18443 --cert "$certs/server.pem" --key "$certs/server.key" \
  --registration-key scan-key >"$WINEPREFIX/devserver.log" 2>&1 &
devpid=$!
curl() { command curl -s --cacert "$certs/ca.pem" "$@"; }
for _ in $(seq 1 100); do curl -o /dev/null "$origin/api/dev/maintenance" && break; sleep 0.1; done
wine "$AV_WIN_BUILD/tests/win/win_trust_root.exe" "$certs/ca.pem" </dev/null >/dev/null 2>&1 || fail "trust root failed"
wine "$exe" install --key scan-key --server "$origin" </dev/null >"$WINEPREFIX/install.out" 2>&1 ||
  fail "install failed: $(cat "$WINEPREFIX/install.out")"
# The request goes out once the helper is connected (409 before).
for _ in $(seq 1 600); do
  answer=$(curl -X POST -d '{"type":"host_netscan","data":{"cidr":"10.231.0.0/24"}}' -w ' %{http_code}' \
    "$origin/api/dev/request")
  [ "${answer##* }" = 200 ] && break
  sleep 0.1
done
[ "${answer##* }" = 200 ] || fail "no agent took the scan request: $answer"
run=
for _ in $(seq 1 200); do
  view=$(curl "$origin/api/dev/maintenance")
  run=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]).get("netscan_run"); print(json.dumps(r) if r and r["state"]!="running" else "")' "$view")
  [ -n "$run" ] && break
  sleep 1
done
[ -n "$run" ] || fail "the scan did not end: $(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("netscan_run"))' "$view")"
reports=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["netscan_reports"])' "$view")
echo "netscan_run reports: $reports"
[ "$reports" -ge 3 ] || fail "want the start, progress and the end; got $reports reports"
python3 "$(dirname "$0")/scan_expect.py" "$run" || fail "devices differ"
