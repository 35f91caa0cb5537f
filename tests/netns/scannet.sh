#!/bin/bash
# Builds a small test network of network namespaces on a bridge, with real
# Debian servers each in a namespace of its own, runs a program in the
# scanner's namespace, and removes everything again. No namespace has a
# route out of the machine; the scanner's only name sources are its own
# hosts file and the devices themselves. Exits 77 (skipped) when namespaces
# or the servers are not available here.
#   tests/netns/scannet.sh PROGRAM [ARGS...]
#
# 10.231.0.0/24: .1 scanner, .10 Samba (smbd, nmbd), .11 OpenSSH, .12 nginx
# (HTTP), .13 nginx (HTTPS, self-signed), .14 snmpd, .15 miniupnpd, .16
# avahi, .17 xrdp, .20 and .21 answer ping only, .22 answers only ARP;
# everything else is empty. 10.232.0.0/24: .1 scanner, .10-.69 ping only.
# 10.233.0.0/20: .0.1 scanner and 20 more addresses that answer ping only.
# 10.234.0.0/22: .0.1 scanner and 18 more addresses that answer ping only.
# Every device has a fixed hardware address (02:5C:00:00:00:NN, NN its
# number in the order below), so that scans of different runs compare.
skip() {
  echo "skipped: $1" >&2
  exit 77
}
for c in ip unshare smbd nmbd /usr/sbin/sshd nginx snmpd miniupnpd avahi-daemon xrdp openssl ssh-keygen; do
  command -v "$c" >/dev/null || skip "no $c"
done
unshare --net true 2>/dev/null || skip "cannot create a network namespace (needs root)"

p=avscan-$$-
work=$(mktemp -d /tmp/avscan.XXXXXX)
chmod 755 "$work"
namespaces=()
pids=()
cleanup() {
  trap '' INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null
  done
  for ns in "${namespaces[@]}"; do
    # Whatever a server left behind in its namespace ends with it.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break; sleep 0.2; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "/etc/netns/${p}scan" "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "${p}sw" 2>/dev/null || skip "cannot create a named network namespace"
namespaces+=("${p}sw")
ip -n "${p}sw" link add br0 type bridge
ip -n "${p}sw" link set br0 up

n=0
# host NAME ADDRESS/PREFIX...: a namespace joined to the bridge.
host() {
  local name=$1 ns=${p}$1
  shift
  n=$((n + 1))
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "${p}sw" link add "v$n" type veth peer name h0 netns "$ns"
  ip -n "${p}sw" link set "v$n" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" link set h0 address "$(printf '02:5c:00:00:00:%02x' "$n")"
  for a in "$@"; do ip -n "$ns" addr add "$a" dev h0; done
  ip -n "$ns" link set h0 up
}
# start NAME HOSTNAME COMMAND...: a server in its namespace, with a private
# /run and host name, in a session of its own (a server that signals its
# process group on exit reaches only itself).
start() {
  local ns=${p}$1 hn=$2
  shift 2
  ip netns exec "$ns" setsid unshare -m -u sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/sshd /run/samba /run/xrdp/sockdir /run/avahi-daemon /run/minidlna /run/miniupnpd && hostname "$0" && exec "$@"' "$hn" "$@" \
    >"$work/$(basename "$1").log" 2>&1 &
  pids+=($!)
}

host scan 10.231.0.1/24 10.232.0.1/24 10.233.0.1/20 10.234.0.1/22
host smb 10.231.0.10/24
host ssh 10.231.0.11/24
host web 10.231.0.12/24
host tls 10.231.0.13/24
host snmp 10.231.0.14/24
host upnp 10.231.0.15/24
host mdns 10.231.0.16/24
host rdp 10.231.0.17/24
host ping1 10.231.0.20/24
host ping2 10.231.0.21/24
host arponly 10.231.0.22/24
ip netns exec "${p}arponly" sysctl -q -w net.ipv4.icmp_echo_ignore_all=1
many=()
for i in $(seq 10 69); do many+=("10.232.0.$i/24"); done
for i in $(seq 0 19); do many+=("10.233.$((i * 3 / 4)).$((i * 37 % 250 + 2))/20"); done
for i in $(seq 0 17); do many+=("10.234.$((i % 4)).$((i * 53 % 250 + 2))/22"); done
host many "${many[@]}"
# One namespace stands for 98 devices here, but the kernel limits the ICMP
# errors (port unreachable) it sends to one peer as if it were one device:
# the scanner would hear about closed UDP ports of only a few of them, and
# wait out the time-outs of the rest. Each real device has its own limit.
ip netns exec "${p}many" sysctl -q -w net.ipv4.icmp_ratelimit=0

# The scanner's system resolver knows two names and has no name server.
mkdir -p "/etc/netns/${p}scan"
printf '127.0.0.1 localhost\n10.231.0.11 sshhost.test\n10.231.0.22 arponly.test\n' >"/etc/netns/${p}scan/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/${p}scan/resolv.conf"

# Samba: smbd for SMB2/NTLM, nmbd for the NetBIOS name.
mkdir -p "$work/smb"/{lock,state,cache,private,pid,ncalrpc,share}
cat >"$work/smb.conf" <<CONF
[global]
netbios name = FILESRV
workgroup = TESTGRP
server role = standalone server
lock directory = $work/smb/lock
state directory = $work/smb/state
cache directory = $work/smb/cache
private dir = $work/smb/private
pid directory = $work/smb/pid
ncalrpc dir = $work/smb/ncalrpc
log file = $work/smb/log.%m
load printers = no
printcap name = /dev/null
disable spoolss = yes
[share]
path = $work/smb/share
CONF
start smb filesrv smbd --foreground --no-process-group -s "$work/smb.conf"
start smb filesrv nmbd --foreground --no-process-group -s "$work/smb.conf"

# OpenSSH
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh_host_key"
cat >"$work/sshd_config" <<CONF
Port 22
HostKey $work/ssh_host_key
PidFile $work/sshd.pid
UsePAM no
DebianBanner no
CONF
start ssh sshhost /usr/sbin/sshd -D -e -f "$work/sshd_config"

# nginx: a page with a title over HTTP, and over HTTPS with a self-signed
# certificate naming the host and its organisation.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=webhost.test/O=Synology Inc." \
  -keyout "$work/web.key" -out "$work/web.pem" 2>/dev/null
for site in web tls; do
  mkdir -p "$work/$site/html" "$work/$site/tmp"
  listen="listen 80;"
  title="Ambervolta Testseite"
  if [ "$site" = tls ]; then
    listen="listen 443 ssl; ssl_certificate $work/web.pem; ssl_certificate_key $work/web.key;"
    title="Gesicherte Verwaltung &amp; Status"
  fi
  printf '<!doctype html>\n<html><head>\n<TITLE>%s</TITLE></head><body>hallo</body></html>\n' "$title" >"$work/$site/html/index.html"
  cat >"$work/$site/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/$site/nginx.pid;
error_log $work/$site/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/$site/tmp; proxy_temp_path $work/$site/tmp; fastcgi_temp_path $work/$site/tmp;
  uwsgi_temp_path $work/$site/tmp; scgi_temp_path $work/$site/tmp;
  server { $listen root $work/$site/html; }
}
CONF
  start "$site" "$site" nginx -e "$work/$site/error.log" -c "$work/$site/nginx.conf"
done

# snmpd with a printer's sysName and sysDescr.
mkdir -p "$work/snmp"
cat >"$work/snmpd.conf" <<CONF
agentAddress udp:161
rocommunity public
sysName printer1.test
sysDescr HP LaserJet Pro M404dn
CONF
start snmp printer1 env SNMP_PERSISTENT_DIR="$work/snmp" snmpd -f -Lo -C -c "$work/snmpd.conf" -p "$work/snmp/pid"

# miniupnpd: SSDP and a UPnP device description. (minidlna answers only
# discovery sent to the multicast group, not the unicast one a scan sends.)
# miniupnpd refuses reserved external addresses; no packet goes to this one,
# since no namespace has a route out.
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=h0
listening_ip=h0
ext_ip=203.0.114.7
port=5000
enable_natpmp=no
enable_upnp=yes
friendly_name=Ambervolta Router
manufacturer_name=Ambervolta Netz GmbH
model_name=AV Router 1
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
secure_mode=yes
allow 1024-65535 10.231.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
start upnp router miniupnpd -d -4 -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid"

# avahi: the mDNS host name, without D-Bus.
cat >"$work/avahi.conf" <<CONF
[server]
host-name=mdnshost
domain-name=local
use-ipv4=yes
use-ipv6=no
enable-dbus=no
allow-interfaces=h0
[publish]
publish-addresses=yes
CONF
start mdns mdnshost avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf"

# xrdp with a certificate naming the host.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=rdphost.test" \
  -keyout "$work/rdp.key" -out "$work/rdp.pem" 2>/dev/null
sed -e "s|^certificate=.*|certificate=$work/rdp.pem|" -e "s|^key_file=.*|key_file=$work/rdp.key|" \
  -e "s|^security_layer=.*|security_layer=negotiate|" -e "s|^port=.*|port=3389|" \
  -e "s|^LogFile=.*|LogFile=$work/xrdp-file.log|" /etc/xrdp/xrdp.ini >"$work/xrdp.ini"
start rdp rdphost xrdp -n -c "$work/xrdp.ini"

# Ready when the TCP servers accept and the UDP ones have had their start.
ready() {
  ip netns exec "${p}scan" bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null
}
for hp in 10.231.0.10:445 10.231.0.11:22 10.231.0.12:80 10.231.0.13:443 10.231.0.15:5000 10.231.0.17:3389; do
  for _ in $(seq 1 100); do ready "${hp%:*}" "${hp#*:}" && break; sleep 0.1; done
  ready "${hp%:*}" "${hp#*:}" || { echo "server at $hp did not start" >&2; cat "$work"/*.log >&2; exit 1; }
done
for _ in $(seq 1 100); do grep -q "Server startup complete" "$work/avahi-daemon.log" 2>/dev/null && break; sleep 0.1; done
# nmbd answers for its names once it has registered them.
for _ in $(seq 1 100); do ip netns exec "${p}scan" nmblookup -A 10.231.0.10 2>/dev/null | grep -q FILESRV && break; sleep 0.2; done
# The first neighbour entries of a fresh network come from the scan itself.
ip netns exec "${p}scan" "$@"
