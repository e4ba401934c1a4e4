#!/usr/bin/env bash
# Remote control over a slow line under Wine: the two computers of screen-lib.sh joined through an
# emulated 2 Mbit/s wire (vde_switch and wirefilter, 25 ms one way), the assisted display showing a
# busy desktop whose full frames take more than half a second on that wire. The technician clicks
# into the viewer again and again: each click must reach the pattern window on the assisted display
# (input names the frame it was made over, and frames that take too long make it too old), and the
# assisted computer's journal says the frames went down the ladder.
# Only addresses of these namespaces are used (tests/system/screen-lib.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/screen-lib.sh"
screen_setup
screen_links
screen_link_set 25 250000
screen_host $A
screen_host $B
fails=0
ok() { echo "ok - $1"; }
no() { echo "not ok - $1"; fails=$((fails + 1)); }

run_in $B "$driver" desktop 600 >"$work/desktop.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q READY "$work/desktop.out" && break; sleep 0.1; done
grep -q READY "$work/desktop.out" || no "the busy desktop on the assisted display: $(cat "$work/desktop.out")"
run_in $B "$driver" pattern 100 100 600 >"$work/pattern.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q READY "$work/pattern.out" && break; sleep 0.1; done

invite=$(pl $B DIRECT)
case "$invite" in KV1-*) ;; *) echo "not ok - direct invite: $invite"; exit 1 ;; esac
[ "$(pl $A "JOIN $invite")" = CONNECTING ] || { echo "not ok - join"; exit 1; }
wait_status $A "Diretto · sessione cifrata di 15 minuti"
[ "$(pl $A CONTROL)" = PENDING ] || { echo "not ok - CONTROL"; exit 1; }
run_in $B "$clicker" remote yes 30 >/dev/null
wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · [0-9]+ input" && ok "control over 2 Mbit/s" || no "viewer status"
sleep 3  # the first frames: the ladder finds the line
tx() { ip netns exec $B cat /sys/class/net/eth0/statistics/tx_bytes; }
frames() { pl $A SCREEN_STATUS | sed -n 's/.* · \([0-9]*\) immagini · .*/\1/p'; }
f0=$(frames) b0=$(tx)

clicks=8 landed=0
for i in $(seq 1 $clicks); do
  before=$(grep -c '^CLICK' "$work/pattern.out" || true)
  run_in $A "$driver" viewer-click 1280 800 300 200 >/dev/null
  for _ in $(seq 1 50); do [ "$(grep -c '^CLICK' "$work/pattern.out" || true)" -gt "$before" ] && break; sleep 0.05; done
  [ "$(grep -c '^CLICK' "$work/pattern.out" || true)" -gt "$before" ] && landed=$((landed + 1))
  sleep 0.$((RANDOM % 5 + 2))  # at different moments of the frames' rounds
done
f1=$(frames) b1=$(tx)
echo "# $((f1 - f0)) frames of $(((b1 - b0) / (f1 - f0 > 0 ? f1 - f0 : 1))) bytes on the wire each while clicking"
[ "$landed" = "$clicks" ] && ok "$landed of $clicks clicks injected" || no "clicks injected: $landed of $clicks"
wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · $landed input" && ok "the inputs counted" || no "input count"

[ "$(pl $A END_SCREEN)" = CLOSED ] || no "END_SCREEN"
wait_status $B "Desktop chiuso dall’altro computer" || no "the assisted computer sees the end"
end=$(tr -d '\r' <"$work/$B/Kestrovaline/diario.txt" | grep 'Desktop chiuso dall’altro computer · ' | tail -n 1)
echo "# $end"
case "$end" in *" · qualità ridotta per la linea lenta: fino a "*", qualità "*) ok "the journal names the reduced quality" ;;
  *) no "the assisted computer's journal: '$end'" ;; esac
echo "two_computers_screen_slow: $fails failed"
[ "$fails" -eq 0 ]
