#!/bin/sh
# TURN over TLS: coturn with only its TLS listener on 10.99.0.2:5349 and a
# certificate from a CA made here; everything else towards the relay's
# address is dropped. Run inside netns.sh:
#   tests/e2e/rtc/netns.sh sh tests/e2e/rtc/turns.sh [RUNNER] PATH-TO-rtc_turns_test
# Exits 77 (skipped) when coturn, openssl or nft is missing.
set -e
for tool in turnserver openssl nft; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool not found" >&2; exit 77; }
done
work=$(mktemp -d /tmp/av-turns.XXXXXX)
trap 'kill $turn 2>/dev/null || true; rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=av-test-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=10.99.0.2 \
  -keyout "$work/relay.key" -out "$work/relay.csr" 2>/dev/null
printf 'subjectAltName=IP:10.99.0.2\n' >"$work/ext"
openssl x509 -req -in "$work/relay.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/ext" -out "$work/relay.pem" 2>/dev/null

nft add table inet av
nft add chain inet av out '{ type filter hook output priority 0; }'
nft add rule inet av out ct state established,related accept
nft add rule inet av out ip daddr 10.99.0.2 tcp dport 5349 accept
nft add rule inet av out ip daddr 10.99.0.2 drop

turnserver --listening-ip=10.99.0.2 --relay-ip=10.99.0.2 --tls-listening-port=5349 \
  --no-udp --no-tcp --no-dtls --cert="$work/relay.pem" --pkey="$work/relay.key" \
  --lt-cred-mech --user=av:s3cret-credential --realm=ambervolta.test \
  --no-cli --no-stdout-log --log-file="$work/turn.log" --simple-log \
  --min-port=49160 --max-port=49200 --no-multicast-peers >/dev/null 2>&1 &
turn=$!
# Until the relay listens (a fixed wait is too short on a loaded machine).
i=0
while [ $i -lt 100 ] && [ -z "$(ss -Htln 'sport = :5349')" ]; do sleep 0.1; i=$((i + 1)); done

AV_TURNS_URL=turns:10.99.0.2:5349 AV_TURNS_CA="$work/ca.pem" "$@"
