#!/usr/bin/env bash
# The forwarding benchmark beside HAProxy, one run, so that the ratio stays known as the relay
# changes. In a network namespace of its own (its own loopback), as root:
#   1. the load driver against a relay with one loop: bulk (pairs x bytes, one way) and short
#      meetings, with the relay's CPU time;
#   2. the same load through HAProxy (relay/haproxy/haproxy.cfg: TCP mode, splice, the stick table
#      on the room; one thread, no health checks) in front of a relay, with HAProxy's CPU time.
# A byte delivered through HAProxy passes it twice (client to relay, relay to client), and a meeting
# is two connections it forwards (each a client's connection and its onward one), against one pass
# and one meeting for the relay: the summary gives HAProxy's cost per pass and per forwarded
# connection beside the relay's per byte and per meeting.
#
#   bench/relay-beside-haproxy.sh [PAIRS [BYTES [MEETINGS]]]     (default 200 16777216 20000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KV_BUILD:-$top/build/native}/relay
pairs=${1:-200} bytes=${2:-16777216} meetings=${3:-20000}
[ "$(id -u)" -eq 0 ] || { echo "beside_haproxy: needs root for a network namespace" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "beside_haproxy: needs haproxy" >&2; exit 1; }

ns=kvbh$$
work=$(mktemp -d)
cleanup() {
  [ -f "$work/pids" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
  ip netns del $ns 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add $ns
ip -n $ns link set lo up
in_ns() { ip netns exec $ns "$@"; }

load=("$bin/load/kestrovaline-relay-load" --scenario bulk,meet --one-way --bulk-pairs "$pairs"
  --bulk-bytes "$bytes" --meetings "$meetings")

echo "== the relay, one loop"
in_ns "${load[@]}" --relay-exe "$bin/kestrovaline-relay" | tee "$work/relay.txt" || exit 1

echo "== HAProxy in front of a relay"
ip netns exec $ns "$bin/kestrovaline-relay" --listen 127.0.0.1:44488 --loops 4 --max-connections 18000 \
  --max-per-source 18000 >"$work/backend.out" 2>&1 &
echo $! >>"$work/pids"
sed -e "s/^    maxconn 200000/    maxconn 7000\n    nbthread 1/" \
  -e "s/^    bind 0.0.0.0:44487/    bind 127.0.0.1:44487/" \
  -e "s/sc0_conn_cur gt 64/sc0_conn_cur gt 100000/" \
  -e "/^    server relay[23] /d" \
  -e "s/^    server relay1 .*/    server relay1 127.0.0.1:44488/" \
  -e "/^    default-server check/d" -e "/^    option httpchk/d" -e "/^    http-check/d" \
  "$top/relay/haproxy/haproxy.cfg" >"$work/haproxy.cfg"
ip netns exec $ns haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
hp=$!
echo $hp >>"$work/pids"
sleep 0.5
in_ns "${load[@]}" --relay 127.0.0.1:44487 --relay-pid $hp | tee "$work/haproxy.txt" || { cat "$work/haproxy.out" "$work/backend.out"; exit 1; }

# "relay CPU during the transfer: C s (...), M ms per MiB" and "relay CPU: C s (...), U CPU-us per meeting"
per_mib() { sed -n 's/.*CPU during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p' "$1"; }
per_meet() { sed -n 's/.*, \([0-9.]*\) CPU-us per meeting/\1/p' "$1"; }
r_mib=$(per_mib "$work/relay.txt") h_mib=$(per_mib "$work/haproxy.txt")
r_meet=$(per_meet "$work/relay.txt") h_meet=$(per_meet "$work/haproxy.txt")
echo "== summary ($pairs pairs x $bytes bytes one way; $meetings meetings)"
awk -v rm="$r_mib" -v hm="$h_mib" -v rt="$r_meet" -v ht="$h_meet" 'BEGIN {
  printf "  bytes:    relay %.2f CPU-s per GiB; HAProxy %.2f per GiB delivered, %.2f per GiB per pass; HAProxy/relay %.2f\n",
    rm * 1.024, hm * 1.024, hm * 1.024 / 2, (hm / 2) / rm
  printf "  meetings: relay %.1f CPU-us each; HAProxy %.1f per meeting, %.1f per forwarded connection; HAProxy/relay %.2f\n",
    rt, ht, ht / 2, (ht / 2) / rt
}'
