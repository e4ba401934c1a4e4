#!/usr/bin/env bash
# The forwarding benchmark beside HAProxy, in one run, so that the figures stay known as the relay
# changes. As root, in network namespaces of its own, in two set-ups:
#   veth      the relay (or HAProxy) in one namespace, the load driver's clients in another, joined
#             by a veth pair: the peers are elsewhere, as on a real server;
#   loopback  everything in one namespace on its loopback.
# In each: a relay with one loop forwarding through splice(2) pipes, the same relay through memory
# buffers (--no-splice), and HAProxy (relay/haproxy/haproxy.cfg: TCP mode, splice, the stick table
# on the room; one thread, no health checks) in front of a relay. One-way bulk and short meetings.
# Every process is pinned: the forwarder on one core, HAProxy's relay on another, the clients on
# four more (the six least busy cores it may use, or KV_BENCH_CPUS="F,K,C1-C4"). For each it prints
# the forwarder's own CPU time, the busy time of the forwarder's core and of all the cores involved
# (forwarder, HAProxy's relay, clients; softirq work included), per GiB and per meeting. A byte
# through HAProxy passes it twice (client to relay, relay to client), a meeting is two connections
# it forwards: its own CPU is also given per pass. The busy time of a core counts whatever else ran
# there: the idle share of the chosen cores is printed first; run it on a quiet machine.
#
#   bench/relay-beside-haproxy.sh [PAIRS [BYTES [MEETINGS]]]     (default 200 16777216 20000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KV_BUILD:-$top/build/native}/relay
pairs=${1:-200} bytes=${2:-16777216} meetings=${3:-20000}
[ "$(id -u)" -eq 0 ] || { echo "beside_haproxy: needs root for network namespaces" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "beside_haproxy: needs haproxy" >&2; exit 1; }

id=$$
S=kvbhS$id C=kvbhC$id L=kvbhL$id
net=10.206.$((id % 200 + 20))
work=$(mktemp -d)
cleanup() {
  [ -f "$work/pids" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
  for n in $S $C $L; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Busy and total jiffies of each CPU, "cpu busy total" per line.
cpu_jiffies() { awk '/^cpu[0-9]/ {b = $2 + $3 + $4 + $7 + $8 + $9; print substr($1, 4), b, b + $5 + $6}' /proc/stat; }
if [ -n "${KV_BENCH_CPUS:-}" ]; then
  IFS=, read -r fcpu kcpu ccpus <<<"$KV_BENCH_CPUS"
else
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  cpu_jiffies >"$work/j0"
  sleep 1
  cpu_jiffies >"$work/j1"
  # The six least busy cores of those this shell may use.
  mapfile -t quiet < <(join "$work/j0" "$work/j1" | awk -v list="$allowed" '
    BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) { m = split(parts[i], r, "-");
      for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) ok[c] = 1 } }
    ok[$1] && $5 > $3 { printf "%s %.3f\n", $1, ($4 - $2) / ($5 - $3) }' | sort -k2 -n | head -n 6 | cut -d' ' -f1)
  [ ${#quiet[@]} -ge 6 ] || { echo "beside_haproxy: needs six cores, has ${#quiet[@]}" >&2; exit 1; }
  fcpu=${quiet[0]} kcpu=${quiet[1]}
  ccpus=$(IFS=,; echo "${quiet[*]:2:4}")
fi
involved="$fcpu,$kcpu,$ccpus"
echo "cores: forwarder $fcpu, HAProxy's relay $kcpu, clients $ccpus"
cpu_jiffies >"$work/j0"
sleep 1
cpu_jiffies >"$work/j1"
join "$work/j0" "$work/j1" | awk -v list="$involved" '
  BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) { m = split(parts[i], r, "-");
    for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) ok[c] = 1 } }
  ok[$1] { printf "%s cpu%s %.0f%%", sep, $1, 100 * (1 - ($4 - $2) / ($5 - $3)); sep = "," }
  END { print "" }' | sed 's/^/busy before the runs:/'

# veth: servers at $net.1 in S, clients from $net.2 .. $net.17 in C.
ip netns add $S
ip netns add $C
ip netns add $L
for n in $S $C $L; do ip -n "$n" link set lo up; done
ip link add "kvbs$id" type veth peer name "kvbc$id"
ip link set "kvbs$id" netns $S
ip link set "kvbc$id" netns $C
ip -n $S addr add "$net.1/24" dev "kvbs$id"
ip -n $S link set "kvbs$id" up
for i in $(seq 2 17); do ip -n $C addr add "$net.$i/24" dev "kvbc$id"; done
ip -n $C link set "kvbc$id" up

# A relay of one loop in NS on ADDR, pinned to CPU; its pid on standard output.
start_relay() {  # ns cpu addr [flags]
  local ns=$1 cpu=$2 addr=$3
  shift 3
  ip netns exec "$ns" taskset -c "$cpu" "$bin/kestrovaline-relay" --listen "$addr" --loops 1 \
    --max-connections 6000 --max-per-source 6000 "$@" >>"$work/relay.out" 2>&1 &
  echo $! >>"$work/pids"
  echo $!
}
start_haproxy() {  # ns cpu addr backend
  sed -e "s/^    maxconn 200000/    maxconn 7000\n    nbthread 1/" \
    -e "s/^    bind 0.0.0.0:44487/    bind $3/" \
    -e "s/sc0_conn_cur gt 64/sc0_conn_cur gt 100000/" \
    -e "/^    server relay[23] /d" \
    -e "s/^    server relay1 .*/    server relay1 $4/" \
    -e "/^    default-server check/d" -e "/^    option httpchk/d" -e "/^    http-check/d" \
    "$top/relay/haproxy/haproxy.cfg" >"$work/haproxy.cfg"
  ip netns exec "$1" taskset -c "$2" haproxy -db -f "$work/haproxy.cfg" >>"$work/haproxy.out" 2>&1 &
  echo $! >>"$work/pids"
  echo $!
}

# One run: the driver in NS against the forwarder FPID at ADDR; its report into FILE.
drive() {  # file ns addr fpid [driver flags]
  local file=$1 ns=$2 addr=$3 fpid=$4
  shift 4
  sleep 0.5
  ip netns exec "$ns" "$bin/load/kestrovaline-relay-load" --scenario bulk,meet --one-way \
    --bulk-pairs "$pairs" --bulk-bytes "$bytes" --meetings "$meetings" --relay "$addr" --relay-pid "$fpid" \
    --client-cpus "$ccpus" --busy-cpus "forwarder=$fcpu" --busy-cpus "involved=$involved" "$@" >"$file" 2>&1 \
    || { cat "$file" "$work/relay.out" "$work/haproxy.out" 2>/dev/null; exit 1; }
  sed 's/^/    /' "$file"
}
stop_all() {
  while read -r p; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done <"$work/pids"
  : >"$work/pids"
}

for setup in veth loopback; do
  if [ $setup = veth ]; then
    sns=$S cns=$C at=$net.1 src=(--source-base "$net.2")
  else
    sns=$L cns=$L at=127.0.0.1 src=()
  fi
  for fwd in splice copy haproxy; do
    echo "== $setup: $fwd"
    case $fwd in
      splice) p=$(start_relay $sns "$fcpu" "$at:44487") ;;
      copy) p=$(start_relay $sns "$fcpu" "$at:44487" --no-splice) ;;
      haproxy)
        start_relay $sns "$kcpu" 127.0.0.1:44488 >/dev/null
        p=$(start_haproxy $sns "$fcpu" "$at:44487" 127.0.0.1:44488)
        ;;
    esac
    drive "$work/$setup-$fwd.txt" $cns "$at:44487" "$p" "${src[@]}"
    stop_all
  done
done

# From the driver's lines: own CPU "..., M ms per MiB" and "..., U CPU-us per meeting"; a core
# group's "busy time of the G cores during the transfer: X s, M ms per MiB" and "... cores: X s, U
# us per meeting". Per GiB: ms per MiB x 1.024.
figure() {  # file what
  case $2 in
    own_gib) sed -n 's/.*CPU during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p' "$1" ;;
    own_meet) sed -n 's/.*, \([0-9.]*\) CPU-us per meeting/\1/p' "$1" ;;
    *_gib) sed -n "s/.*busy time of the ${2%_gib} cores during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p" "$1" ;;
    *_meet) sed -n "s/.*busy time of the ${2%_meet} cores: .*, \([0-9.]*\) us per meeting/\1/p" "$1" ;;
  esac
}
echo "== summary ($pairs pairs x $bytes bytes one way; $meetings meetings), CPU-s per GiB delivered and CPU-us per meeting"
printf '  %-9s %-8s %10s %10s %10s   %9s %9s %9s\n' set-up forwarder "own/GiB" "core/GiB" "all/GiB" \
  "own/meet" "core/meet" "all/meet"
for setup in veth loopback; do
  for fwd in splice copy haproxy; do
    f=$work/$setup-$fwd.txt
    awk -v s=$setup -v w=$fwd -v a="$(figure "$f" own_gib)" -v b="$(figure "$f" forwarder_gib)" \
      -v c="$(figure "$f" involved_gib)" -v d="$(figure "$f" own_meet)" -v e="$(figure "$f" forwarder_meet)" \
      -v g="$(figure "$f" involved_meet)" \
      'BEGIN { printf "  %-9s %-8s %10.2f %10.2f %10.2f   %9.1f %9.1f %9.1f\n", s, w, a * 1.024, b * 1.024, c * 1.024, d, e, g }'
  done
done
for setup in veth loopback; do
  awk -v s=$setup -v r="$(figure "$work/$setup-splice.txt" own_gib)" -v h="$(figure "$work/$setup-haproxy.txt" own_gib)" \
    -v rt="$(figure "$work/$setup-splice.txt" own_meet)" -v ht="$(figure "$work/$setup-haproxy.txt" own_meet)" 'BEGIN {
    printf "  %s: HAProxy per pass %.2f CPU-s per GiB (HAProxy/relay %.2f), per forwarded connection %.1f CPU-us (HAProxy/relay %.2f)\n",
      s, h * 1.024 / 2, (h / 2) / r, ht / 2, (ht / 2) / rt }'
done
# The relay's default is the mode whose own core is busy less per GiB where the peers are elsewhere.
awk -v sp="$(figure "$work/veth-splice.txt" forwarder_gib)" -v cp="$(figure "$work/veth-copy.txt" forwarder_gib)" 'BEGIN {
  printf "  veth, the relay'"'"'s core per GiB: splice %.2f s, copy %.2f s: %s is the cheaper here\n",
    sp * 1.024, cp * 1.024, sp <= cp ? "splice" : "copy" }'
