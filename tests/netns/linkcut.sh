#!/bin/sh
# Runs a test program in a network namespace of its own, the server's side
# (10.98.0.2 on "av-s"), joined by a veth pair to a second, named namespace
# for the agent (10.98.0.1 on "av-a"); the program finds that name in
# AV_AGENT_NETNS. Neither namespace has a route out of the machine or a name
# server. Exits 77 (skipped) when namespaces cannot be made here.
#   tests/netns/linkcut.sh PROGRAM [ARGS...]
skip() {
  echo "skipped: $1" >&2
  exit 77
}
command -v ip >/dev/null || skip "no ip command"
command -v nft >/dev/null || skip "no nft command"
unshare --net true 2>/dev/null || skip "cannot create a network namespace (needs root)"
ns=avcut$$
ip netns add "$ns" 2>/dev/null || skip "cannot create a named network namespace"
trap 'ip netns del "$ns" 2>/dev/null' EXIT INT TERM
unshare --net sh -c '
  set -e
  ns=$1
  shift
  ip link set lo up
  ip link add av-s type veth peer name av-a netns "$ns"
  ip addr add 10.98.0.2/24 dev av-s
  ip link set av-s up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add 10.98.0.1/24 dev av-a
  ip -n "$ns" link set av-a up
  AV_AGENT_NETNS=$ns exec "$@"' sh "$ns" "$@"
