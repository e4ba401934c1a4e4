#!/usr/bin/env bash
# Consecutive sessions between two computers (tests/system/pair-lib.sh): invite, join, a CHECK
# answered by the other computer, STOP; every tenth also a SUMMARY (natively refused by the test
# host's desk, under Wine answered Yes in the real question box by the dialog driver); under Wine
# with KV_SCREEN=1 every hundredth also 30 s of remote desktop in control mode. Both hosts' threads,
# handles, memory and the computers' TCP sockets are printed after sessions 1, 10, 100, 1000 and
# the last, and must not grow beyond a small bound from the reference to the last: the reference is
# session 10, after the first SUMMARY (the first question box and the first system sample load
# what a process keeps for good), or session 100 when remote desktop runs and N ≥ 200.
#   tests/system/soak.sh [N]      N sessions (default 50, what CI runs), routes alternating
# KV_RUNNER=wine runs the Windows program and host under Wine. The figures: threads, handles,
# the working set (resident set natively), the busy bytes of the program's heaps, under Wine the
# Unix process's anonymous memory, and the computer's TCP sockets. To see what one kind of session
# costs: KV_SOAK_DESKTOP_EVERY (100) and KV_SOAK_DESKTOP_SECONDS (30) set how often and how long the
# remote desktop runs, KV_SOAK_SAMPLE_EVERY prints the figures after every so many sessions too.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/pair-lib.sh"
n=${1:-50}
handle_bound=${KV_SOAK_HANDLES:-4}     # handles or descriptors more than after session 1
memory_bound=${KV_SOAK_MEMORY_KIB:-4096}  # KiB more than at the reference
heap_bound=${KV_SOAK_HEAP_KIB:-512}       # KiB more in the program's heaps
desktop_every=${KV_SOAK_DESKTOP_EVERY:-100}
desktop_seconds=${KV_SOAK_DESKTOP_SECONDS:-30}
sample_every=${KV_SOAK_SAMPLE_EVERY:-1000000}
reference=10
[ "$n" -ge 10 ] || reference=1
if [ "$runner" = wine ] && [ "${KV_SCREEN:-0}" = 1 ] && [ "$n" -ge 200 ]; then reference=100; fi
if [ "$runner" = wine ] && [ "${KV_SOAK_MALLOC:-fixed}" = fixed ]; then
  # Wine's X11 driver keeps a screen-sized buffer per viewer window in glibc's malloc on the Unix
  # side. glibc raises its mmap threshold when such a block is freed, so the next ones come from an
  # arena and stay there once freed: a few MB more after each of the first desktops (and per arena),
  # which no Windows process has. A fixed threshold returns them to the system, so what remains is
  # the program's own memory. KV_SOAK_MALLOC=default keeps glibc's behaviour, to see the difference.
  export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072
fi
pair_setup
fails=0
ok() { echo "ok - $1"; }
no() { echo "not ok - $1"; fails=$((fails + 1)); }

sockets() { ip netns exec "$1" ss -Htan | awk '$1 != "TIME-WAIT"' | wc -l; }
# Under Wine, the Unix process's anonymous memory besides: the Windows heaps live in it, and so
# does what Wine's own Unix side allocates (the X11 driver's, for one).
unix_side() {
  [ "$runner" = wine ] && [ -r "/proc/${host_upid[$1]}/smaps_rollup" ] || return 0
  awk '/^Anonymous:/ { printf " unix-anon %d KiB", $2 }' "/proc/${host_upid[$1]}/smaps_rollup"
}
declare -A first
sample() {  # session number
  local line="" ns s
  for ns in $A $B; do
    # A window's thread ends on its next tick after the session: give it a moment.
    for _ in $(seq 1 50); do
      s=$(stats "$ns")
      [ "$(cut -d' ' -f2 <<<"$s")" -le "${start_threads[$ns]}" ] && break
      sleep 0.1
    done
    read -r _ th ha me _ hp _ <<<"$s"
    line+=" ${ns%%[0-9]*}: threads $th handles $ha memory ${me} KiB heap ${hp} KiB$(unix_side "$ns") sockets $(sockets "$ns") ·"
    [ "$1" = "$reference" ] && first[$ns]="$th $ha $me $(sockets "$ns") $hp"
    last[$ns]="$th $ha $me $(sockets "$ns") $hp"
  done
  echo "# after session $1:${line% ·}"
}
declare -A last
summary() {
  local r
  r=$(tool peer_summary)
  [ "$r" = "false PENDING" ] || { echo "# peer_summary: $r" >&2; return 1; }
  if [ "$runner" = wine ]; then
    run_in $B "$clicker" remote yes 30 >"$work/clicker.out" 2>&1 ||
      { echo "# the box on $B: $(tr -d '\r' <"$work/clicker.out" | tail -n 1)" >&2; return 1; }
  fi
  for _ in $(seq 1 100); do
    r=$(tool peer_result)
    [ "$r" != "false PENDING" ] && break
    sleep 0.1
  done
  if [ "$runner" = wine ]; then [[ "$r" == "false Windows "* ]]; else [ "$r" = "true DENIED" ]; fi \
    || { echo "# summary result: $r" >&2; return 1; }
}
desktop() {  # 30 s of remote desktop in control mode, answered Yes
  [ "$(pl $A CONTROL)" = PENDING ] || return 1
  run_in $B "$clicker" remote yes 30 >/dev/null
  wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · 0 input" || return 1
  sleep "$desktop_seconds"
  wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · 0 input" || return 1
  [ "$(pl $A END_SCREEN)" = CLOSED ] || return 1
  wait_status $A "Desktop terminato localmente" && wait_status $B "Desktop chiuso dall’altro computer"
}

declare -A start_threads
for ns in $A $B; do start_threads[$ns]=$(stats "$ns" | cut -d' ' -f2); done
bad=0
for i in $(seq 1 "$n"); do
  if [ $((i % 2)) = 1 ]; then route=relay; else route=direct; fi
  step=connect
  if connect $route; then
    step=check
    if round_trip; then
      step=summary
      if [ $((i % 10)) != 0 ] || summary; then
        step=desktop
        if [ $((i % desktop_every)) != 0 ] || [ "$runner" != wine ] || [ "${KV_SCREEN:-0}" != 1 ] || desktop; then step=; fi
      fi
    fi
  fi
  r=$(pl $A STOP)
  [ "$r" = CLOSED ] || { echo "# stop on $A: '$r'" >&2; step=${step:-stop}; }
  wait_status $B "Collegamento chiuso" >/dev/null || step=${step:-closed}
  pl $B STOP >/dev/null
  if [ -n "$step" ]; then
    no "session $i ($route) failed at: $step"
    for ns in $A $B; do  # what each computer's program was last asked
      grep '^CMD ' "$work/$ns.out" | grep -v SCREEN_STATUS | tail -n 3 | tr -d '\r' |
        sed -E "s/(KV[12]-)[^ ]*/\1…/; s/^/# $ns /" || true
    done
    # A question left open by the failed session stays on screen (its late answer is dropped):
    # answer it No, so that the next session's box is the only one the driver can find.
    if [ "$runner" = wine ]; then
      while run_in $B "$clicker" remote no 1 >/dev/null 2>&1; do echo "# a box left open on $B answered No"; done
    fi
    bad=$((bad + 1))
    [ "$bad" -lt 5 ] || break
  fi
  if [ $((i % sample_every)) = 0 ]; then sample "$i"; else
    case "$i" in 1 | 10 | 100 | 1000 | "$n") sample "$i" ;; esac
  fi
done
[ "$bad" = 0 ] && ok "$n sessions, each answering a CHECK, every tenth a SUMMARY"

echo "# growth from session $reference to session $n:"
for ns in $A $B; do
  [ -n "${first[$ns]:-}" ] || { no "${ns%%[0-9]*}: no figures after session $reference"; continue; }
  read -r t1 h1 m1 s1 p1 <<<"${first[$ns]}"
  read -r t2 h2 m2 s2 p2 <<<"${last[$ns]}"
  who=${ns%%[0-9]*}
  [ "$t2" = "$t1" ] && ok "$who: threads $t1 → $t2" || no "$who: threads grew $t1 → $t2"
  [ "$h2" -le $((h1 + handle_bound)) ] && ok "$who: handles $h1 → $h2 (bound +$handle_bound)" \
    || no "$who: handles grew $h1 → $h2 (bound +$handle_bound)"
  [ "$m2" -le $((m1 + memory_bound)) ] && ok "$who: memory $m1 → $m2 KiB (bound +$memory_bound)" \
    || no "$who: memory grew $m1 → $m2 KiB (bound +$memory_bound)"
  [ "$p2" -le $((p1 + heap_bound)) ] && ok "$who: heap $p1 → $p2 KiB (bound +$heap_bound)" \
    || no "$who: heap grew $p1 → $p2 KiB (bound +$heap_bound)"
  [ "$s2" -le "$s1" ] && ok "$who: sockets $s1 → $s2" || no "$who: sockets grew $s1 → $s2"
done
echo "soak ($runner, $n sessions): $fails failed"
[ "$fails" -eq 0 ]
