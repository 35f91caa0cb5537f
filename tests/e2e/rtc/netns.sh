#!/bin/sh
# Runs a command in a network namespace of its own, so that no packet of a
# WebRTC test can leave this machine: loopback plus a veth pair (10.99.0.1 and
# 10.99.0.2) with a default route, which chromium needs before it gathers host
# candidates. Exits 77 (skipped) when namespaces cannot be created here.
#   tests/e2e/rtc/netns.sh COMMAND [ARGS...]
if ! unshare --net true 2>/dev/null; then
  echo "skipped: cannot create a network namespace (needs root or user namespaces)" >&2
  exit 77
fi
exec unshare --net sh -c '
  set -e
  ip link set lo up
  ip link add av0 type veth peer name av1
  ip addr add 10.99.0.1/24 dev av0
  ip addr add 10.99.0.2/24 dev av1
  ip link set av0 up
  ip link set av1 up
  ip route add default via 10.99.0.2
  set +e
  "$@"
  rc=$?
  # A wineserver started in here serves the prefix from inside this
  # namespace: it must not outlive the test, or the next test of the same
  # prefix would run its programs in here.
  if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then wineserver -k >/dev/null 2>&1; fi
  exit $rc' sh "$@"
