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
#      the rung the sharing side went down to (its journal's end line) and the frame's PSNR
#      against the screen at that rung (every rung's frame captured once on the assisted
#      computer, scaled back to the screen's size, compared with a screenshot of the display);
#   3. the resident set of kestrovaline.exe on each computer over a long sharing.
#   The namespaces use TCP congestion control cubic (Windows' default) where the host has it: a
#   namespace may only take what net.ipv4.tcp_allowed_congestion_control lists, so cubic is added
#   to that host-wide list for the run (root) and the list restored at exit. The one used is printed.
#   tools/bench-screen.sh [SECONDS [MEMORY_SECONDS]]   defaults 15 and 600 (the by-hand run); the
#       links: KV_SCREEN_LINKS="MS/MBIT ..." (default every one of 25 150 ms × 0.5 1 2 10 100
#       Mbit/s); KV_SCREEN_CLICKS clicks a link (default 20); KV_SCREEN_REPEATS runs of every link
#       (default 1; the links alternate within each run), and then per link the minimum and the
#       median over the runs of each figure; the floor's frame is kept as build/screen-floor.png.
#       On a shared machine pin it: taskset -c CPUS tools/bench-screen.sh ...
#   tools/bench-screen.sh --smoke                      one link (25 ms, 10 Mbit/s) for 5 s, two
#                                                      clicks, 10 s of memory: that it still runs (CI)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
memory_seconds=${2:-600}
captures=50
clicks=${KV_SCREEN_CLICKS:-20}
links=${KV_SCREEN_LINKS:-"25/0.5 150/0.5 25/1 150/1 25/2 150/2 25/10 150/10 25/100 150/100"}
repeats=${KV_SCREEN_REPEATS:-1}
if [ "$seconds" = --smoke ]; then seconds=5 memory_seconds=10 captures=3 clicks=2 links="25/10" repeats=1; fi
capture_period_ms=200  # a capture on the first 40 ms tick more than 170 ms after the last
# Every link runs in one peer session, and a session ends after 15 minutes: about a minute a link,
# so at most 13 links in all (repeats included) a command.
n_links=$(wc -w <<<"$links")
if [ $((n_links * repeats)) -gt 13 ]; then
  echo "bench-screen: $n_links links x $repeats runs will not fit one 15-minute session; at most 13 a command (KV_SCREEN_LINKS, KV_SCREEN_REPEATS)" >&2
  exit 2
fi
export KV_SCREEN_SIZE=1920x1080
source "$top/tests/system/screen-lib.sh"
screen_setup
# Cubic in every namespace of the run, as on Windows (bbr paces an application-limited sender far
# below the link); the host's allowed list gets it for the run only.
allowed_file=/proc/sys/net/ipv4/tcp_allowed_congestion_control
allowed_before=$(cat "$allowed_file")
if grep -qw cubic /proc/sys/net/ipv4/tcp_available_congestion_control && ! grep -qw cubic <<<"$allowed_before"; then
  te_at_exit 'echo "$allowed_before" >"$allowed_file"'
  echo "$allowed_before cubic" >"$allowed_file" || true
fi
for ns in $A $B $R; do ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control=cubic 2>/dev/null || true; done
echo "TCP congestion control: technician $(ip netns exec $A sysctl -n net.ipv4.tcp_congestion_control)," \
  "assisted $(ip netns exec $B sysctl -n net.ipv4.tcp_congestion_control)," \
  "relay $(ip netns exec $R sysctl -n net.ipv4.tcp_congestion_control) (host allows: $(cat "$allowed_file"))"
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
# Of those, the tail-loss probes (a segment sent again because the tail's acknowledgement was late,
# nothing lost) and the retransmission time-outs: "PROBES TIMEOUTS".
tcp_probes() {
  ip netns exec "$1" awk '/^TcpExt:/ { if (!h) { for (i = 2; i <= NF; i++) c[$i] = i; h = 1 } else print $c["TCPLossProbes"], $c["TCPTimeouts"] }' /proc/net/netstat
}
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
# Every rung's frame of this desktop, and its PSNR against the screen (the frame scaled back to the
# display's size, compared with a screenshot taken at the same time; the pointer's cross is in the
# frame only).
mkdir -p "$work/rungs"
run_in $B "$top/build/windows/kv_bench_capture.exe" --rungs "Z:${work//\//\\}\\rungs" | tr -d '\r' >"$work/rungs.out"
DISPLAY=":${display[$B]}" import -window root "$work/screen.png"
declare -A rung_of rung_psnr rung_bytes
while read -r _ r w h bytes q; do
  convert "$work/rungs/rung-$r.jpg" -resize "${KV_SCREEN_SIZE}!" "$work/rungs/rung-$r-up.png"
  p=$( (compare -metric PSNR "$work/screen.png" "$work/rungs/rung-$r-up.png" /dev/null 2>&1 || true) | awk "{print \$1}")
  # And against the screen shrunk to the frame's size (the encoding's loss alone, nearly).
  convert "$work/screen.png" -resize "${w}x${h}!" "$work/rungs/screen-$r.png"
  p2=$( (compare -metric PSNR "$work/rungs/screen-$r.png" "$work/rungs/rung-$r.jpg" /dev/null 2>&1 || true) | awk "{print \$1}")
  rung_of["$w × $h, qualità $q"]=$r
  rung_psnr[$r]=$p
  rung_bytes[$r]=$bytes
  echo "frame at rung $r: $w × $h, quality $q, $bytes bytes, PSNR $p dB against the screen ($p2 dB against the screen shrunk to $w × $h)"
  last_rung=$r
done < <(grep '^RUNG' "$work/rungs.out")
mkdir -p "$top/build"
convert "$work/rungs/rung-$last_rung.jpg" "$top/build/screen-floor.png"
echo "the floor's frame (rung $last_rung): build/screen-floor.png"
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
# The lowest rung the sharing side used in its last desktop, from its journal's end line (0, the
# top, when the line names no reduction).
lowest_rung_of_last() {
  local line
  # The sharing side's end line: "Desktop chiuso … · N immagini inviate …".
  line=$(tr -d '\r' <"$work/$B/Kestrovaline/diario.txt" | grep ' immagini inviate' | tail -n 1)
  case "$line" in
    *"qualità ridotta per la linea lenta: fino a "*) echo "${rung_of[${line##*linea lenta: fino a }]:-?}" ;;
    *) echo 0 ;;
  esac
}
run_link() {  # ms mbit
  local ms=$1 mbit=$2 rate
  rate=$(awk -v m="$2" 'BEGIN { printf "%d", m * 125000 }')
  screen_link_set "$ms" "$rate"
  sleep 0.5
  local rtt
  rtt=$(ip netns exec $A python3 "$probe" rtt "$net.2" 44490 8 | sed -n 's/rtt min \([0-9.]*\) .*/\1/p')
  start_control
  sleep 3  # past the start and the first frames

  # Frames acknowledged: every change of the frame number on the technician's status line (a look
  # every few milliseconds, far quicker than the frames can follow each other).
  local frames=0 last n t0 t1 b0 b1 r0 r1
  local p0 p1
  last=$(frame_of $A) b0=$(tx_bytes $B) r0=$(retransmitted $B) p0=$(tcp_probes $B) t0=$(now_ms)
  while [ $(($(now_ms) - t0)) -lt $((seconds * 1000)) ]; do
    n=$(frame_of $A)
    if [ -n "$n" ] && [ "$n" != "$last" ]; then frames=$((frames + 1)) last=$n; fi
    sleep 0.01
  done
  t1=$(now_ms) b1=$(tx_bytes $B) r1=$(retransmitted $B) p1=$(tcp_probes $B)

  local i sent got lat=() before
  for i in $(seq 1 "$clicks"); do
    before=$(grep -c '^CLICK' "$work/pattern.out" || true)
    # No viewer to click into (the desktop ended): the click counts as not injected.
    sent=$( (run_in $A "$driver" viewer-click 1920 1080 300 200 || echo "no viewer: $(pl $A SCREEN_STATUS)" >&2) |
      tr -d '\r' | sed -n 's/^SENT at //p')
    for _ in $(seq 1 100); do [ "$(grep -c '^CLICK' "$work/pattern.out" || true)" -gt "$before" ] && break; sleep 0.03; done
    got=$( (grep '^CLICK' "$work/pattern.out" || true) | sed -n "$((before + 1))p" | tr -d '\r' | sed -n 's/.* at //p')
    [ -n "$got" ] && [ -n "$sent" ] && lat+=($((got - sent)))
    sleep 0.3
  done
  end_control
  local med=- max=-
  if [ ${#lat[@]} -gt 0 ]; then
    med=$(printf '%s\n' "${lat[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    max=$(printf '%s\n' "${lat[@]}" | sort -n | tail -n 1)
  fi
  local lowest
  lowest=$(lowest_rung_of_last)
  local line
  line=$(awk -v ms="$ms" -v mbit="$mbit" -v rtt="$rtt" -v f="$frames" -v t=$((t1 - t0)) -v b=$((b1 - b0)) \
    -v rate="$rate" -v cap="$capture_period_ms" -v med="$med" -v max="$max" -v got=${#lat[@]} -v n="$clicks" 'BEGIN {
    fps = f * 1000 / t
    per = f > 0 ? b / f : 0
    period = rtt / 1000 + per / rate
    if (period < cap / 1000) period = cap / 1000
    bound = 1 / period
    printf "%4d ms %5.1f Mbit/s  rtt %6.1f ms  %6.2f fps  bound %6.2f  %4.0f %%  %8.0f B/frame  click %s/%s ms  (%d/%d)",
      ms, mbit, rtt, fps, bound, 100 * fps / bound, per, med, max, got, n }')
  line="$line  lowest rung $lowest (${rung_bytes[$lowest]:-?} B here, PSNR ${rung_psnr[$lowest]:-?} dB)"
  echo "link $line; clicks ${lat[*]:-none} ms; $((r1 - r0)) segments sent again ($((${p1% *} - ${p0% *})) tail-loss probes, $((${p1#* } - ${p0#* })) time-outs)"
  table+=("$line")
  # For the summary over runs: one record of numbers ('-' for none).
  records+=("$(awk -v ms="$ms" -v mbit="$mbit" -v rtt="$rtt" -v f="$frames" -v t=$((t1 - t0)) -v b=$((b1 - b0)) \
    -v rate="$rate" -v cap="$capture_period_ms" -v med="$med" -v max="$max" -v got=${#lat[@]} \
    -v rung="$lowest" -v psnr="${rung_psnr[$lowest]:--}" 'BEGIN {
    fps = f * 1000 / t; per = f > 0 ? b / f : 0
    period = rtt / 1000 + per / rate; if (period < cap / 1000) period = cap / 1000
    printf "%d %s %.2f %.2f %.0f %.0f %d %s %s %s %s", ms, mbit, fps, 1 / period, 100 * fps * period, per, got, med, max, rung, psnr }')")
}

declare -a records
for run in $(seq 1 "$repeats"); do
  [ "$repeats" -gt 1 ] && echo "== run $run of $repeats"
  for l in $links; do run_link "${l%/*}" "${l#*/}"; done
done
echo "== links (one-way delay, rate): frames per second acknowledged, the stop-and-wait bound, wire bytes per frame, click to injected median/max"
printf '  %s\n' "${table[@]}"
if [ "$repeats" -gt 1 ]; then
  echo "== per link over $repeats runs, min / median of each: frames/s, bound, % of bound, bytes/frame, clicks injected of $clicks, click median ms, click max ms, lowest rung, its PSNR dB"
  printf '%s\n' "${records[@]}" | awk -v runs="$repeats" '
    function stat(key, col,   n, i, j, v, t, a) {
      n = 0
      for (i = 1; i <= runs; i++) { v = val[key, i, col]; if (v != "-" && v != "" && v != "?") a[++n] = v + 0 }
      if (n == 0) return "-"
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return sprintf(col <= 4 ? "%.2f/%.2f" : col <= 6 ? "%.0f/%.0f" : "%g/%g", a[1], a[int((n + 1) / 2)])
    }
    { key = $1 " ms " $2 " Mbit/s"; if (!(key in seen)) { seen[key] = 1; order[++keys] = key }
      k = ++count[key]; for (c = 3; c <= NF; c++) val[key, k, c] = $c }
    END { for (i = 1; i <= keys; i++) { k = order[i]
      printf "  %-18s fps %s  bound %s  %% %s  B/frame %s  clicks %s  median %s  max %s  rung %s  PSNR %s  (%d runs)\n",
        k, stat(k, 3), stat(k, 4), stat(k, 5), stat(k, 6), stat(k, 7), stat(k, 8), stat(k, 9), stat(k, 10), stat(k, 11), count[k] } }'
fi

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
