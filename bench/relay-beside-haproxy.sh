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
# there: the idle share of the chosen cores is printed first; run it on a quiet machine. Beside it
# stands the work of ours on those cores: the CPU time of the forwarders (HAProxy's relay too), of
# the clients and of the cores' softirq threads (the kernel's forwarding runs as softirq work in the
# sender's context and counts to it), which a build sharing the cores does not move.
# The pipes are sampled during each run (HAProxy's "show info" PipesUsed and PipesFree, the relays'
# kestrovaline_relay_pipes_in_use and _pipes_open), so that a reader sees which forwarders splice.
#
# KV_BENCH_RUNS=N runs each forwarder N times, in turn (splice, copy, HAProxy, splice, ...), and
# the summary gives the min and median of each figure over the runs; a run whose throughput falls
# under 60% of the median of its kind is reported as a collapse with the TCP counters (nstat) of
# the namespaces during it. KV_BENCH_SETUPS ("veth loopback"), KV_BENCH_FORWARDERS ("splice copy
# haproxy") pick a part; KV_BENCH_RELAY_ARGS passes flags to the relay under test. The forwarder
# "trial" is the splice relay with KV_BENCH_TRIAL_ARGS added, so that a change of its flags is
# measured alternating with the others (e.g. KV_BENCH_FORWARDERS="splice trial haproxy").
#
#   bench/relay-beside-haproxy.sh [PAIRS [BYTES [MEETINGS]]]     (default 200 16777216 20000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KV_BUILD:-$top/build/native}/relay
pairs=${1:-200} bytes=${2:-16777216} meetings=${3:-20000}
reps=${KV_BENCH_RUNS:-1} setups=${KV_BENCH_SETUPS:-veth loopback} forwarders=${KV_BENCH_FORWARDERS:-splice copy haproxy}
relay_args=${KV_BENCH_RELAY_ARGS:-} trial_args=${KV_BENCH_TRIAL_ARGS:-}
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
  END { print "" }' | sed 's/^/idle before the runs:/'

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

# A relay of one loop in NS on ADDR, pinned to CPU, its metrics on 127.0.0.1:MPORT there; its pid on
# standard output.
start_relay() {  # ns cpu addr mport [flags]
  local ns=$1 cpu=$2 addr=$3 mport=$4
  shift 4
  ip netns exec "$ns" taskset -c "$cpu" "$bin/kestrovaline-relay" --listen "$addr" --loops 1 \
    --max-connections 6000 --max-per-source 6000 --metrics "127.0.0.1:$mport" "$@" >>"$work/relay.out" 2>&1 &
  echo $! >>"$work/pids"
  echo $!
}
start_haproxy() {  # ns cpu addr backend
  sed -e "s|^    maxconn 200000|    maxconn 7000\n    nbthread 1\n    stats socket $work/haproxy.sock|" \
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

# Pipes now, "IN_USE HELD": HAProxy's from its stats socket (PipesUsed, PipesUsed + PipesFree), a
# relay's from its metrics port (pipes_in_use, pipes_open: in use and the empty ones it keeps).
pipes_now() {  # ns what
  case $2 in
    haproxy) echo "show info" | socat -t 1 - "UNIX-CONNECT:$work/haproxy.sock" 2>/dev/null |
      awk -F': ' '$1 == "PipesUsed" { u = $2 } $1 == "PipesFree" { f = $2 } END { if (u != "") print u, u + f }' ;;
    *) ip netns exec "$1" curl -s --max-time 1 "http://127.0.0.1:$2/metrics" 2>/dev/null |
      awk '$1 == "kestrovaline_relay_pipes_in_use" { u = $2 } $1 == "kestrovaline_relay_pipes_open" { h = $2 }
        END { if (u != "") print u, h }' ;;
  esac
}
# Samples the pipes in use every 0.2 s until killed, one line each into FILE.
sample_pipes() {  # file ns what
  while :; do
    pipes_now "$2" "$3" >>"$1" || true
    sleep 0.2
  done
}
# The pages all TCP sockets of the machine hold (every namespace counts to one total), every 0.2 s
# until killed, into FILE; beyond the middle figure of net.ipv4.tcp_mem the kernel is under memory
# pressure and shrinks receive queues, which drops segments already on their way.
sample_tcp_mem() {  # file
  while :; do
    awk '$1 == "TCP:" { for (i = 2; i < NF; i++) if ($i == "mem") print $(i + 1) }' /proc/net/sockstat >>"$1" || true
    sleep 0.2
  done
}
tcp_mem_peak() {  # file
  read -r _ pressure _ </proc/sys/net/ipv4/tcp_mem
  awk -v p="$pressure" '$1 > m { m = $1 } END { printf "TCP memory of the machine at most %d MiB (pressure from %d MiB)", m / 256, p / 256 }' "$1"
}
# The most in use and the most held of the samples in FILE, "N in use, M held".
pipes_peak() { awk '$1 > u { u = $1 } $2 > h { h = $2 } END { printf "%d in use, %d held", u, h }' "$1"; }

# One run: the driver in NS against the forwarder FPID at ADDR; its report into FILE. WATCH names
# what holds pipes in SNS ("haproxy", or a relay's metrics port), each sampled during the run.
drive() {  # file ns addr fpid sns "watch..." [driver flags]
  local file=$1 ns=$2 addr=$3 fpid=$4 sns=$5 watch=$6 w samplers=()
  shift 6
  sleep 0.5
  for w in $watch; do
    : >"$file.pipes-$w"
    sample_pipes "$file.pipes-$w" "$sns" "$w" &
    samplers+=($!)
  done
  : >"$file.tcpmem"
  sample_tcp_mem "$file.tcpmem" &
  samplers+=($!)
  ip netns exec "$ns" "$bin/load/kestrovaline-relay-load" --scenario bulk,meet --one-way \
    --bulk-pairs "$pairs" --bulk-bytes "$bytes" --meetings "$meetings" --relay "$addr" --relay-pid "$fpid" \
    --client-cpus "$ccpus" --busy-cpus "forwarder=$fcpu" --busy-cpus "involved=$involved" "$@" >"$file" 2>&1 \
    || { kill "${samplers[@]}" 2>/dev/null; cat "$file" "$work/relay.out" "$work/haproxy.out" 2>/dev/null; exit 1; }
  kill "${samplers[@]}" 2>/dev/null || true
  wait "${samplers[@]}" 2>/dev/null || true
  sed 's/^/    /' "$file"
  local line="    pipes, most seen during the run:"
  for w in $watch; do
    case $w in
      haproxy) line+=" HAProxy $(pipes_peak "$file.pipes-$w")" ;;
      "$relay_mport") line+=" relay $(pipes_peak "$file.pipes-$w")" ;;
      *) line+="; HAProxy's relay $(pipes_peak "$file.pipes-$w")" ;;
    esac
  done
  echo "$line; $(tcp_mem_peak "$file.tcpmem")" | tee -a "$file"
}
stop_all() {
  # Started inside $(...), they are not this shell's children: wait until each has gone, so that
  # the next run can bind the same port.
  while read -r p; do
    kill "$p" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done <"$work/pids"
  : >"$work/pids"
}

# Metrics ports new in each run: the samplers' connections of the last run may still hold the old
# ones in TIME_WAIT.
relay_mport=9100 backend_mport=9150
# The TCP counters of a namespace since the last call (each namespace keeps its own history).
tcp_counters() {  # ns file
  NSTAT_HISTORY=$work/nstat-$1 ip netns exec "$1" nstat >"$2" 2>/dev/null || true
}
# Packets the kernel dropped before any socket saw them (a CPU's backlog full) and the times its
# receive work ran out of budget, summed over the CPUs: "DROPPED SQUEEZED" (not per namespace).
softnet() {
  local d=0 q=0 _ dropped squeezed rest
  while read -r _ dropped squeezed rest; do d=$((d + 16#$dropped)) q=$((q + 16#$squeezed)); done </proc/net/softnet_stat
  echo "$d $q"
}
for n in $S $C $L; do NSTAT_HISTORY=$work/nstat-$n ip netns exec "$n" nstat -n >/dev/null 2>&1 || true; done
for ((r = 1; r <= reps; r++)); do
  for setup in $setups; do
    if [ $setup = veth ]; then
      sns=$S cns=$C at=$net.1 src=(--source-base "$net.2")
    else
      sns=$L cns=$L at=127.0.0.1 src=()
    fi
    for fwd in $forwarders; do
      echo "== $setup: $fwd (run $r of $reps)"
      relay_mport=$((relay_mport + 1)) backend_mport=$((backend_mport + 1))
      case $fwd in
        splice) p=$(start_relay $sns "$fcpu" "$at:44487" $relay_mport $relay_args) watch=$relay_mport ;;
        copy) p=$(start_relay $sns "$fcpu" "$at:44487" $relay_mport --no-splice $relay_args) watch=$relay_mport ;;
        trial) p=$(start_relay $sns "$fcpu" "$at:44487" $relay_mport $relay_args $trial_args) watch=$relay_mport ;;
        haproxy)
          k=$(start_relay $sns "$kcpu" 127.0.0.1:44488 $backend_mport)
          p=$(start_haproxy $sns "$fcpu" "$at:44487" 127.0.0.1:44488)
          watch="haproxy $backend_mport"
          ;;
      esac
      also=()
      [ $fwd = haproxy ] && also=(--also-pid "$k")
      f=$work/$setup-$fwd-$r.txt
      tcp_counters "$sns" /dev/null
      [ "$cns" = "$sns" ] || tcp_counters "$cns" /dev/null
      read -r d0 q0 <<<"$(softnet)"
      drive "$f" $cns "$at:44487" "$p" $sns "$watch" "${src[@]}" "${also[@]}"
      read -r d1 q1 <<<"$(softnet)"
      echo "$((d1 - d0)) $((q1 - q0))" >"$f.softnet"
      tcp_counters "$sns" "$f.tcp-server"
      [ "$cns" = "$sns" ] || tcp_counters "$cns" "$f.tcp-clients"
      stop_all
    done
  done
done

# From the driver's lines: own CPU "..., M ms per MiB" and "..., U CPU-us per meeting"; a core
# group's "busy time of the G cores during the transfer: X s, M ms per MiB" and "... cores: X s, U
# us per meeting"; the throughput "total T MiB/s". Per GiB: ms per MiB x 1.024.
figure() {  # file what
  case $2 in
    mibs) sed -n 's/.*: total \([0-9.]*\) MiB\/s through.*/\1/p' "$1" ;;
    own_gib) sed -n 's/.*CPU during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p' "$1" | awk '{ print $1 * 1.024 }' ;;
    own_meet) sed -n 's/.*, \([0-9.]*\) CPU-us per meeting/\1/p' "$1" ;;
    ours_gib) sed -n "s/.*work of ours on the involved cores during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p" "$1" |
      awk '{ print $1 * 1.024 }' ;;
    ours_meet) sed -n "s/.*work of ours on the involved cores: .*, \([0-9.]*\) us per meeting/\1/p" "$1" ;;
    *_gib) sed -n "s/.*busy time of the ${2%_gib} cores during the transfer: .*, \([0-9.]*\) ms per MiB/\1/p" "$1" |
      awk '{ print $1 * 1.024 }' ;;
    *_meet) sed -n "s/.*busy time of the ${2%_meet} cores: .*, \([0-9.]*\) us per meeting/\1/p" "$1" ;;
  esac
}
# "MIN MEDIAN" of one figure over the runs of a set-up and forwarder.
over_runs() {  # setup fwd what
  for ((r = 1; r <= reps; r++)); do figure "$work/$1-$2-$r.txt" "$3"; done | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
}
mm() { over_runs "$@" | awk '{ printf "%.2f/%.2f", $1, $2 }'; }
mm1() { over_runs "$@" | awk '{ printf "%.1f/%.1f", $1, $2 }'; }
echo "== summary ($pairs pairs x $bytes bytes one way; $meetings meetings; $reps runs of each, alternating)"
echo "   min/median of: CPU-s per GiB delivered (own, its core, all involved cores, ours on them), CPU-us per meeting"
echo "   (own, all, ours), MiB/s. Ours: the CPU time of the forwarders, the clients and the involved cores'"
echo "   softirq threads, without whatever else the machine ran on those cores"
printf '  %-9s %-8s %11s %11s %11s %11s   %13s %13s %13s   %11s\n' set-up forwarder "own/GiB" "core/GiB" "all/GiB" \
  "ours/GiB" "own/meet" "all/meet" "ours/meet" "MiB/s"
for setup in $setups; do
  for fwd in $forwarders; do
    printf '  %-9s %-8s %11s %11s %11s %11s   %13s %13s %13s   %11s\n' $setup $fwd "$(mm $setup $fwd own_gib)" \
      "$(mm $setup $fwd forwarder_gib)" "$(mm $setup $fwd involved_gib)" "$(mm $setup $fwd ours_gib)" \
      "$(mm1 $setup $fwd own_meet)" "$(mm1 $setup $fwd involved_meet)" "$(mm1 $setup $fwd ours_meet)" \
      "$(over_runs $setup $fwd mibs | awk '{ printf "%.0f/%.0f", $1, $2 }')"
  done
done
has() { [[ " $forwarders " == *" $1 "* ]]; }
for ours in splice trial; do
  has $ours && has haproxy || continue
  for setup in $setups; do
    read -r rmin rmed <<<"$(over_runs $setup $ours involved_gib)"
    read -r hmin hmed <<<"$(over_runs $setup haproxy involved_gib)"
    read -r umin umed <<<"$(over_runs $setup $ours ours_gib)"
    read -r vmin vmed <<<"$(over_runs $setup haproxy ours_gib)"
    read -r omin omed <<<"$(over_runs $setup $ours own_gib)"
    read -r pmin pmed <<<"$(over_runs $setup haproxy own_gib)"
    awk -v s=$setup -v w=$ours -v a=$rmin -v b=$rmed -v c=$hmin -v d=$hmed -v e=$omin -v f=$omed -v g=$pmin -v h=$pmed \
      -v u=$umin -v U=$umed -v v=$vmin -v V=$vmed 'BEGIN {
      printf "  %s, relay (%s) / HAProxy: all involved cores per GiB %.2f (min) %.2f (median); ours on them %.2f / %.2f; own CPU per GiB %.2f / %.2f, per pass %.2f / %.2f\n",
        s, w, a / c, b / d, u / v, U / V, e / g, f / h, e / (g / 2), f / (h / 2) }'
  done
done
if has splice && has copy; then
  # The relay's default is the mode whose own core is busy less per GiB where the peers are elsewhere.
  for setup in $setups; do
    read -r _ sp <<<"$(over_runs $setup splice forwarder_gib)"
    read -r _ cp <<<"$(over_runs $setup copy forwarder_gib)"
    awk -v s=$setup -v sp=$sp -v cp=$cp 'BEGIN { printf "  %s, the relay'"'"'s core per GiB (median): splice %.2f s, copy %.2f s: %s is the cheaper\n",
      s, sp, cp, sp <= cp ? "splice" : "copy" }'
  done
fi
# A run whose cores were busy well beyond the work of ours had other work on them: its busy time
# says more about the machine than about the forwarder.
for setup in $setups; do
  for fwd in $forwarders; do
    n=0
    for ((r = 1; r <= reps; r++)); do
      f=$work/$setup-$fwd-$r.txt
      awk -v a="$(figure "$f" involved_gib)" -v o="$(figure "$f" ours_gib)" 'BEGIN { exit !(a > 1.1 * o) }' && n=$((n + 1))
    done
    echo "  $setup $fwd: $n of $reps runs with the involved cores busy more than 10% beyond the work of ours (other work there)"
  done
done
# A run well below the median throughput of its kind is a collapse: its TCP counters say why
# (retransmissions, time-outs, drops, a full window).
collapses=0
for setup in $setups; do
  for fwd in $forwarders; do
    read -r _ med <<<"$(over_runs $setup $fwd mibs)"
    for ((r = 1; r <= reps; r++)); do
      f=$work/$setup-$fwd-$r.txt
      t=$(figure "$f" mibs)
      awk -v t="$t" -v m="$med" 'BEGIN { exit !(t < 0.6 * m) }' || continue
      collapses=$((collapses + 1))
      read -r d q <"$f.softnet"
      echo "  collapse: $setup $fwd run $r at $t MiB/s (median $med); backlog drops $d, receive budget out $q times (all CPUs); TCP counters during it:"
      for side in server clients; do
        [ -f "$f.tcp-$side" ] || continue
        grep -E 'Retrans|Timeout|Drop|Loss|Lost|Prune|Collapse|ZeroWindow|Overflow|Abort|Recovery|Reorder|Spurious|SACK|DSACK|Pressure' \
          "$f.tcp-$side" | awk -v s=$side '{ printf "    %s %s %s\n", s, $1, $2 }'
      done
    done
  done
done
echo "  throughput collapses (a run under 60% of the median of its kind): $collapses of $((reps * $(wc -w <<<"$setups") * $(wc -w <<<"$forwarders")))"
