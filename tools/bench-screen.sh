#!/usr/bin/env bash
# Remote-desktop figures under Wine, between two computers of the test's own (network namespaces
# with a display each, tests/system/screen-lib.sh), on 1920 × 1080 displays:
#   1. capture + encode of one frame on the assisted computer, with the share of each step;
#   2. frames shown per second on the technician's viewer over the relay, through the test's
#      forwarder with no delay and with 50 ms each way (the ratio of the two);
#   3. input latency: a click in the viewer until it reaches a window on the assisted display;
#   4. the assisted computer's memory (resident set of its program) over a long sharing.
#   tools/bench-screen.sh [SECONDS [MEMORY_SECONDS]]    defaults 20 and 600 (the by-hand run)
#   tools/bench-screen.sh --smoke                       5 and 10: that it still runs (CI)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
memory_seconds=${2:-600}
captures=50
clicks=10
if [ "$seconds" = --smoke ]; then seconds=5 memory_seconds=10 captures=3 clicks=2; fi
export KV_SCREEN_SIZE=1920x1080
source "$top/tests/system/screen-lib.sh"
screen_setup

ip netns exec $R python3 "$top/bench/delay_forwarder.py" "$net.3:44488" "$net.3:44487" 0 &
pids+=($!)
ip netns exec $R python3 "$top/bench/delay_forwarder.py" "$net.3:44489" "$net.3:44487" 50 &
pids+=($!)
sleep 0.5

echo "capture: $(run_in $B "$top/build/windows/kv_bench_capture.exe" $captures | tr -d '\r')"

frames_of() { pl $A SCREEN_STATUS | sed -n 's/.* · \([0-9]*\) immagini · .*/\1/p'; }
now_ms() { date +%s%3N; }
host_rss_kib() {  # the assisted computer's program (not the cmd.exe that started it)
  local p
  for p in $(ip netns pids $B); do
    if tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | head -n 1 | grep -q 'kv_local_host\.exe$'; then
      awk '/^VmRSS/ {print $2}' "/proc/$p/status"
      return
    fi
  done
}

# One sharing with the technician's relay traffic through the forwarder on `port`.
run_sharing() {  # label port measure_memory
  local label=$1 port=$2 memory=$3
  screen_host $A --relay "$net.3:$port"
  screen_host $B --relay "$net.3:44487"
  local invite
  invite=$(pl $A INVITE)
  [ "$(pl $B "JOIN $invite")" = CONNECTING ] || { echo "$label: join failed"; return 1; }
  wait_status $A "Relay principale · sessione cifrata di 15 minuti"
  run_in $B "$driver" pattern 100 100 $((seconds + memory_seconds + 120)) >"$work/pattern-$label.out" 2>&1 &
  local pattern_pid=$!
  for _ in $(seq 1 100); do grep -q READY "$work/pattern-$label.out" && break; sleep 0.1; done
  [ "$(pl $A CONTROL)" = PENDING ] || { echo "$label: CONTROL refused"; return 1; }
  run_in $B "$clicker" remote yes 30 >/dev/null
  wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · 0 input"
  sleep 2  # past the start

  local f0 t0 f1 t1
  f0=$(frames_of) t0=$(now_ms)
  sleep "$seconds"
  f1=$(frames_of) t1=$(now_ms)
  fps[$label]=$(awk -v f=$((f1 - f0)) -v t=$((t1 - t0)) 'BEGIN {printf "%.2f", f * 1000 / t}')
  echo "$label: $((f1 - f0)) frames shown in $((t1 - t0)) ms: ${fps[$label]} per second"

  local i sent got lat=()
  for i in $(seq 1 "$clicks"); do
    sent=$(run_in $A "$driver" viewer-click 1920 1080 300 200 | tr -d '\r' | sed -n 's/^SENT at //p')
    for _ in $(seq 1 100); do [ "$(grep -c '^CLICK' "$work/pattern-$label.out")" -ge "$i" ] && break; sleep 0.05; done
    got=$(grep '^CLICK' "$work/pattern-$label.out" | sed -n "${i}p" | tr -d '\r' | sed -n 's/.* at //p')
    [ -n "$got" ] && lat+=($((got - sent)))
    sleep 0.3
  done
  echo "$label: click latency ms (viewer → injected): ${lat[*]:-none}" \
    "median $(printf '%s\n' "${lat[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" \
    "max $(printf '%s\n' "${lat[@]}" | sort -n | tail -n 1)"

  if [ "$memory" = yes ]; then
    local first rss max=0 last start
    first=$(host_rss_kib) start=$(now_ms)
    while [ $(($(now_ms) - start)) -lt $((memory_seconds * 1000)) ]; do
      rss=$(host_rss_kib)
      [ -n "$rss" ] && { last=$rss; [ "$rss" -gt "$max" ] && max=$rss; }
      sleep 5
    done
    echo "memory: assisted program's resident set over ${memory_seconds} s of sharing:" \
      "first ${first} KiB, max ${max} KiB, last ${last} KiB, frames shown $(frames_of)"
  fi
  pl $A END_SCREEN >/dev/null
  pl $A STOP >/dev/null
  kill "$pattern_pid" 2>/dev/null || true
  screen_host_stop $A
  screen_host_stop $B
}

declare -A fps
run_sharing no-delay 44488 no
run_sharing delay-50ms 44489 yes
echo "frame rate with 50 ms each way: $(awk -v a="${fps[delay-50ms]}" -v b="${fps[no-delay]}" 'BEGIN {printf "%.0f", 100 * a / b}') % of the rate without delay"
