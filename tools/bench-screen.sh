#!/usr/bin/env bash
# Remote-desktop figures under Wine between two computers of the test's own (network namespaces
# with a display each, tests/system/screen-lib.sh), the whole program (kestrovaline.exe, with its
# panel) on each, 1920 × 1080 displays; the assisted one shows a desktop of text windows, a table
# and pictures (kv_screen_driver desktop) under the test pattern that takes the clicks.
#   1. capture + encode of one frame on the assisted computer, with the share of each step;
#   2. for each link (one-way delay between the computers and rate, made by vde_switch and
#      wirefilter, screen_links): the frames per second that reached the technician (each frame
#      acknowledged, counted from the technician's status line), beside the stop-and-wait bound:
#      1 / max(capture period, round trip + wire bytes of a frame / rate), with the round trip
#      measured on the idle link and the wire bytes counted on the assisted computer's interface;
#      click in the viewer until injected on the assisted display, median and maximum;
#   3. the resident set of kestrovaline.exe on each computer over a long sharing.
#   tools/bench-screen.sh [SECONDS [MEMORY_SECONDS]]   defaults 15 and 600 (the by-hand run); the
#       links: KV_SCREEN_LINKS="MS/MBIT ..." (default every one of 0 25 50 150 ms × 100 10 2 Mbit/s)
#   tools/bench-screen.sh --smoke                      one link (25 ms, 10 Mbit/s) for 5 s, two
#                                                      clicks, 10 s of memory: that it still runs (CI)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
memory_seconds=${2:-600}
captures=50
clicks=10
links=${KV_SCREEN_LINKS:-"0/100 25/100 50/100 150/100 0/10 25/10 50/10 150/10 0/2 25/2 50/2 150/2"}
if [ "$seconds" = --smoke ]; then seconds=5 memory_seconds=10 captures=3 clicks=2 links="25/10"; fi
capture_period_ms=200  # a capture on the first 40 ms tick more than 170 ms after the last
export KV_SCREEN_SIZE=1920x1080
source "$top/tests/system/screen-lib.sh"
screen_setup
screen_links
screen_link_set 0 12500000
native_exe=$top/build/native/kestrovaline
probe=$top/bench/tcp_probe.py

now_ms() { date +%s%3N; }
# The technician's status line through the native program (a Wine start for each look would be
# slower than the frames): the session file is the one the Windows program wrote.
status_of() { printf 'SCREEN_STATUS\n' | LOCALAPPDATA="$work/$1" ip netns exec "$1" "$native_exe" --pair-local; }
frame_of() { status_of "$1" | sed -n 's/.* · \([0-9]*\) immagini · .*/\1/p'; }
tx_bytes() { ip netns exec "$1" cat /sys/class/net/eth0/statistics/tx_bytes; }
# TCP segments the computer sent again (a loss on the emulated wire costs a retransmission time-out).
retransmitted() { ip netns exec "$1" awk '/^Tcp:/ && ++n == 2 {print $13}' /proc/net/snmp; }
rss_kib() { [ -n "$1" ] && awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }

screen_app $A
screen_app $B
run_in $B "$driver" desktop 100000 >"$work/desktop.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q READY "$work/desktop.out" && break; sleep 0.1; done
run_in $B "$driver" pattern 100 100 100000 >"$work/pattern.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q READY "$work/pattern.out" && break; sleep 0.1; done
echo "capture: $(run_in $B "$top/build/windows/kv_bench_capture.exe" $captures | tr -d '\r')"
# KV_SCREEN_SHOT=FILE keeps a picture of the assisted display, to see what is shared.
[ -n "${KV_SCREEN_SHOT:-}" ] && DISPLAY=":${display[$B]}" import -window root "$KV_SCREEN_SHOT"

ip netns exec $B python3 "$probe" serve "$net.2" 44490 >"$work/probe.out" 2>&1 &
pids+=($!)
invite=
for _ in $(seq 1 20); do
  invite=$(pl $B DIRECT)
  case "$invite" in KV1-*) break ;; esac
  sleep 0.5
done
case "$invite" in KV1-*) ;; *) echo "no direct invite: '$invite'" >&2; exit 1 ;; esac
[ "$(pl $A "JOIN $invite")" = CONNECTING ] || { echo "join failed" >&2; exit 1; }
wait_status $A "Diretto · sessione cifrata di 15 minuti"
app_a=$(app_pid $A) app_b=$(app_pid $B)

start_control() {
  [ "$(pl $A CONTROL)" = PENDING ] || { echo "CONTROL refused" >&2; return 1; }
  run_in $B "$clicker" remote yes 60 >/dev/null
  wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · [0-9]+ input"
}
end_control() {
  pl $A END_SCREEN >/dev/null
  wait_status $A "Desktop terminato localmente|Desktop chiuso dall’altro computer|Diretto · sessione cifrata di 15 minuti"
  sleep 1
}

declare -a table
run_link() {  # ms mbit
  local ms=$1 mbit=$2 rate=$(($2 * 125000))
  screen_link_set "$ms" "$rate"
  sleep 0.5
  local rtt
  rtt=$(ip netns exec $A python3 "$probe" rtt "$net.2" 44490 8 | sed -n 's/rtt min \([0-9.]*\) .*/\1/p')
  start_control
  sleep 3  # past the start and the first frames

  # Frames acknowledged: every change of the frame number on the technician's status line (a look
  # every few milliseconds, far quicker than the frames can follow each other).
  local frames=0 last n t0 t1 b0 b1 r0 r1
  last=$(frame_of $A) b0=$(tx_bytes $B) r0=$(retransmitted $B) t0=$(now_ms)
  while [ $(($(now_ms) - t0)) -lt $((seconds * 1000)) ]; do
    n=$(frame_of $A)
    if [ -n "$n" ] && [ "$n" != "$last" ]; then frames=$((frames + 1)) last=$n; fi
    sleep 0.01
  done
  t1=$(now_ms) b1=$(tx_bytes $B) r1=$(retransmitted $B)

  local i sent got lat=() before
  for i in $(seq 1 "$clicks"); do
    before=$(grep -c '^CLICK' "$work/pattern.out" || true)
    sent=$(run_in $A "$driver" viewer-click 1920 1080 300 200 | tr -d '\r' | sed -n 's/^SENT at //p')
    for _ in $(seq 1 100); do [ "$(grep -c '^CLICK' "$work/pattern.out")" -gt "$before" ] && break; sleep 0.03; done
    got=$(grep '^CLICK' "$work/pattern.out" | sed -n "$((before + 1))p" | tr -d '\r' | sed -n 's/.* at //p')
    [ -n "$got" ] && [ -n "$sent" ] && lat+=($((got - sent)))
    sleep 0.3
  done
  end_control
  local med=- max=-
  if [ ${#lat[@]} -gt 0 ]; then
    med=$(printf '%s\n' "${lat[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    max=$(printf '%s\n' "${lat[@]}" | sort -n | tail -n 1)
  fi
  local line
  line=$(awk -v ms="$ms" -v mbit="$mbit" -v rtt="$rtt" -v f="$frames" -v t=$((t1 - t0)) -v b=$((b1 - b0)) \
    -v rate="$rate" -v cap="$capture_period_ms" -v med="$med" -v max="$max" -v got=${#lat[@]} -v n="$clicks" 'BEGIN {
    fps = f * 1000 / t
    per = f > 0 ? b / f : 0
    period = rtt / 1000 + per / rate
    if (period < cap / 1000) period = cap / 1000
    bound = 1 / period
    printf "%4d ms %4d Mbit/s  rtt %6.1f ms  %6.2f fps  bound %6.2f  %4.0f %%  %8.0f B/frame  click %s/%s ms  (%d/%d)",
      ms, mbit, rtt, fps, bound, 100 * fps / bound, per, med, max, got, n }')
  echo "link $line; clicks ${lat[*]:-none} ms; $((r1 - r0)) segments sent again"
  table+=("$line")
}

for l in $links; do run_link "${l%/*}" "${l#*/}"; done
echo "== links (one-way delay, rate): frames per second acknowledged, the stop-and-wait bound, wire bytes per frame, click to injected median/max"
printf '  %s\n' "${table[@]}"

# The resident set of each computer's program over a long sharing on the fastest link.
screen_link_set 0 12500000
start_control
declare -A first max last
start=$(now_ms)
while :; do
  for who in A B; do
    p=$app_a
    [ $who = B ] && p=$app_b
    r=$(rss_kib "$p")
    [ -z "$r" ] && continue
    [ -z "${first[$who]:-}" ] && first[$who]=$r
    last[$who]=$r
    [ "$r" -gt "${max[$who]:-0}" ] && max[$who]=$r
  done
  [ $(($(now_ms) - start)) -ge $((memory_seconds * 1000)) ] && break
  sleep 5
done
echo "memory: resident set of kestrovaline.exe over ${memory_seconds} s of sharing:" \
  "technician first ${first[A]:-?} max ${max[A]:-?} last ${last[A]:-?} KiB;" \
  "assisted first ${first[B]:-?} max ${max[B]:-?} last ${last[B]:-?} KiB; frame $(frame_of $A)"
end_control
pl $A STOP >/dev/null
