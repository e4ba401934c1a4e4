#!/usr/bin/env bash
# Two computers under faults, each a network namespace on one bridge with a relay namespace: for
# each fault during an open session, the other computer shows the right text within its limit,
# every thread of the session ends (the hosts' own thread counts back to where they were, and
# natively the same in /proc), nothing is left listening beyond local control, and the next
# invite between the same two computers carries a request both ways.
#   relay-kill     the relay SIGKILLed mid-session: both see "Collegamento chiuso"; restarted, it serves
#   partition-long the assisted computer cut off for 20 s: both end after 14 s of silence
#   partition-short cut off for 5 s: the session survives and still answers
#   assisted-kill  the assisted computer's program killed: the technician sees "Collegamento chiuso"
#   tech-kill      the technician's program killed: the assisted computer sees it
#   stop-reading   the assisted computer's program stopped (SIGSTOP): the technician's loop is not
#                  held by its writes and ends after 14 s; resumed, the stopped side ends too
# KV_RUNNER=wine runs the Windows program and host under Wine. CI runs the quick set (relay-kill,
# partition-short, assisted-kill); `--all` runs every fault; names on the command line run those.
# KV_SCREEN=1 (Wine only: the windows need it, tests/system/two_computers_screen_faults.sh) makes
# each fault strike during a remote-desktop session in control mode; then a long cut first shows
# "Desktop scaduto o senza risposta" (the 10 s screen time-out), and stop-reading stops the
# technician's viewer instead, so that the assisted computer's frames meet a full socket and its
# write gives up after the 4 s send time-out ("Collegamento chiuso").
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/pair-lib.sh"

faults=(relay-kill partition-short assisted-kill)
screen=${KV_SCREEN:-0}
if [ "$screen" = 1 ] && [ "${KV_RUNNER:-}" != wine ]; then
  echo "two_computers_faults: KV_SCREEN=1 needs KV_RUNNER=wine" >&2
  exit 1
fi
[ "$screen" = 1 ] && faults=(relay-kill tech-kill)
if [ "${1:-}" = --all ]; then
  faults=(relay-kill partition-long partition-short assisted-kill tech-kill stop-reading)
elif [ $# -gt 0 ]; then
  faults=("$@")
fi

pair_setup
fails=0
ok() { echo "ok - $1"; }
no() { echo "not ok - $1"; fails=$((fails + 1)); }
check() { if [ "$2" = "$3" ]; then ok "$1"; else no "$1: got '$2', expected '$3'"; fi; }

threads_of() { stats "$1" | cut -d' ' -f2; }
declare -A base_threads
baseline() { base_threads[$A]=$(threads_of $A); base_threads[$B]=$(threads_of $B); }
baseline
echo "# threads before any session: technician ${base_threads[$A]}, assisted ${base_threads[$B]}"
# Every thread of the session ended: the count returns to the baseline within 3 s.
threads_back() {  # label ns
  local t
  for _ in $(seq 1 30); do
    t=$(threads_of "$2")
    [ "$t" = "${base_threads[$2]}" ] && break
    sleep 0.1
  done
  check "$1: threads of $2's program back to ${base_threads[$2]}" "$t" "${base_threads[$2]}"
  if [ "$runner" != wine ]; then check "$1: the same in /proc" "$(host_threads_proc "$2")" "${base_threads[$2]}"; fi
}
# Nothing of the session listens any more: local control alone.
no_listeners() {  # label ns
  local want="127.0.0.1:$(sed -E 's/^KV1-127\.0\.0\.1:([0-9]+)-.*/\1/' "$work/$2/Kestrovaline/local-v1.session") "
  check "$1: $2 listens on local control only" "$(listeners "$2")" "$want"
}
# Waits for a text and reports how long it took from the fault: wait_text label ns text limit_s since
wait_text() {
  local label=$1 ns=$2 text=$3 limit=$4 since=$5 took
  if wait_status "$ns" "$text" $((limit * 10 + 20)); then
    took=$(($(date +%s%N) / 1000000 - since))
    if [ "$took" -le $((limit * 1000)) ]; then ok "$label: $ns shows '$text' after ${took} ms (limit ${limit} s)"
    else no "$label: $ns showed '$text' only after ${took} ms (limit ${limit} s)"; fi
  else
    no "$label: $ns never showed '$text'"
  fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
next_invite_works() {  # label
  if connect relay && round_trip; then ok "$1: the next invite connects and answers a CHECK"; else no "$1: next invite"; fi
  pl $A STOP >/dev/null
  wait_status $B "Collegamento chiuso|Sessione terminata" >/dev/null || true
  pl $B STOP >/dev/null
}
# The session runs threads of its own, so that their end is something to see.
session_threads() {  # label
  local a b
  a=$(threads_of $A) b=$(threads_of $B)
  if [ "$a" -gt "${base_threads[$A]}" ] && [ "$b" -gt "${base_threads[$B]}" ]; then
    ok "$1: the session runs threads on both computers ($a, $b)"
  else no "$1: session threads: technician $a, assisted $b"; fi
}
text_viewing="Desktop remoto · controllo · [0-9]+ immagini · 0 input"
text_sharing="Stai condividendo · controllo · [0-9]+ immagini · 0 input"
text_timeout="Desktop scaduto o senza risposta"
# In screen mode: a remote-desktop session in control mode, answered Yes on the assisted computer.
desktop_up() {  # label
  [ "$screen" = 1 ] || return 0
  check "$1: CONTROL" "$(pl $A CONTROL)" PENDING
  run_in $B "$clicker" remote yes 30 >/dev/null
  wait_status $A "$text_viewing" && wait_status $B "$text_sharing" \
    && ok "$1: remote desktop in control mode on both computers" || no "$1: remote desktop"
}
frames_of() { pl $A SCREEN_STATUS | sed -nE 's/.* · ([0-9]+) immagini · .*/\1/p'; }
after() {  # label: the checks every fault ends with
  for ns in $A $B; do threads_back "$1" "$ns"; no_listeners "$1" "$ns"; done
  next_invite_works "$1"
}

for f in "${faults[@]}"; do
  echo "# fault: $f"
  case "$f" in
    relay-kill)
      connect relay || no "$f: connect"
      desktop_up "$f"
      session_threads "$f"
      t0=$(now_ms)
      relay_kill
      wait_text "$f" $A "Collegamento chiuso" 5 "$t0"
      wait_text "$f" $B "Collegamento chiuso" 5 "$t0"
      # Without a relay an invite cannot meet; a join gives up with the attempt's text.
      invite=$(pl $A INVITE)
      pl $B "JOIN $invite" >/dev/null
      wait_status $B "Invito scaduto, errato o indirizzo non raggiungibile" 300 \
        && ok "$f: a join without the relay fails with the attempt's text" || no "$f: join without relay"
      pl $A STOP >/dev/null
      relay_start
      after "$f"
      ;;
    partition-long | partition-short)
      if [ "$f" = partition-long ]; then route=direct cut=20; else route=relay cut=5; fi
      connect $route || no "$f: connect"
      desktop_up "$f"
      session_threads "$f"
      t0=$(now_ms)
      ip -n $R link set "${veth[$B]}" down
      if [ "$f" = partition-long ]; then
        if [ "$screen" = 1 ]; then
          # No frame and no acknowledgement: the remote desktop times out first.
          sleep 8
          [[ "$(pl $A SCREEN_STATUS)" =~ ^$text_viewing$ ]] && ok "$f: the viewer still open after 8 s" || no "$f: viewer after 8 s"
          wait_text "$f" $A "$text_timeout" 13 "$t0"
          wait_text "$f" $B "$text_timeout" 13 "$t0"
        else
          # The loop ends after more than 14 s of silence, not before.
          sleep 12
          check "$f: still connected after 12 s" "$(pl $A SCREEN_STATUS)" "$text_direct"
        fi
        wait_text "$f" $A "Sessione terminata" 17 "$t0"
        wait_text "$f" $B "Sessione terminata" 17 "$t0"
        sleep $((cut - ($(now_ms) - t0) / 1000))
        ip -n $R link set "${veth[$B]}" up
      else
        sleep "$cut"
        ip -n $R link set "${veth[$B]}" up
        # Past the 14 s the lines held back by the cut have arrived.
        sleep $((16 - cut))
        if [ "$screen" = 1 ]; then
          f1=$(frames_of)
          sleep 2
          f2=$(frames_of)
          [ -n "$f1" ] && [ -n "$f2" ] && [ "$f2" -gt "$f1" ] && ok "$f: frames flow again ($f1 → $f2)" || no "$f: frames after the cut: '$f1' → '$f2'"
          [[ "$(pl $B SCREEN_STATUS)" =~ ^$text_sharing$ ]] && ok "$f: the assisted computer still shares" || no "$f: sharing after the cut"
          check "$f: END_SCREEN" "$(pl $A END_SCREEN)" CLOSED
          wait_status $B "Desktop chiuso dall’altro computer" && ok "$f: the desktop ended on both" || no "$f: desktop end"
        else
          check "$f: the technician still connected" "$(pl $A SCREEN_STATUS)" "$text_relay"
          check "$f: the assisted computer still connected" "$(pl $B SCREEN_STATUS)" "$text_relay"
        fi
        round_trip && ok "$f: the session still answers a CHECK" || no "$f: CHECK after the cut"
        pl $A STOP >/dev/null
        wait_status $B "Collegamento chiuso" || no "$f: STOP reached the other side"
        pl $B STOP >/dev/null
      fi
      after "$f"
      ;;
    assisted-kill | tech-kill)
      if [ "$f" = assisted-kill ]; then victim=$B other=$A route=relay; else victim=$A other=$B route=direct; fi
      connect $route || no "$f: connect"
      desktop_up "$f"
      session_threads "$f"
      t0=$(now_ms)
      host_kill $victim KILL
      wait_text "$f" $other "Collegamento chiuso" 5 "$t0"
      host_start $victim
      base_threads[$victim]=$(threads_of $victim)
      after "$f"
      ;;
    stop-reading)
      if [ "$screen" = 1 ]; then
        rmem=$(ip netns exec $A sysctl -n net.ipv4.tcp_rmem) wmem=$(ip netns exec $A sysctl -n net.ipv4.tcp_wmem)
        for ns in $A $B; do
          ip netns exec "$ns" sysctl -qw net.ipv4.tcp_rmem="4096 4096 4096" net.ipv4.tcp_wmem="4096 4096 4096"
        done
      fi
      connect direct || no "$f: connect"
      desktop_up "$f"
      session_threads "$f"
      if [ "$screen" = 1 ]; then
        # The viewer stops: the assisted computer's frames meet a socket nobody reads. Small socket
        # buffers on both computers (set for this session only) make one frame more than the
        # link holds, so the sender's write is what blocks: the send time-out must end it.
        mem0=$(stats $B | cut -d' ' -f4)
        t0=$(now_ms)
        host_kill $A STOP
        wait_text "$f" $B "Collegamento chiuso" 8 "$t0"
        mem1=$(stats $B | cut -d' ' -f4)
        [ "$mem1" -le $((mem0 + 8192)) ] && ok "$f: the assisted program's memory $mem0 → $mem1 KiB" \
          || no "$f: the assisted program's memory grew $mem0 → $mem1 KiB"
        threads_back "$f" $B
        host_kill $A CONT
        wait_text "$f (resumed)" $A "Sessione terminata|Collegamento chiuso" 5 "$(now_ms)"
        for ns in $A $B; do
          ip netns exec "$ns" sysctl -qw net.ipv4.tcp_rmem="$rmem" net.ipv4.tcp_wmem="$wmem"
        done
        after "$f"
        continue
      fi
      t0=$(now_ms)
      host_kill $B STOP
      wait_text "$f" $A "Sessione terminata" 17 "$t0"
      threads_back "$f" $A
      host_kill $B CONT
      # Resumed, it finds the other side gone (or its own silence limit passed) at once.
      wait_text "$f (resumed)" $B "Sessione terminata|Collegamento chiuso" 5 "$(now_ms)"
      after "$f"
      ;;
    *) no "unknown fault $f" ;;
  esac
done

grep -E "[0-9a-f]{32}" "$work/relay.out" && no "the relay printed a room"
echo "two_computers_faults ($runner$([ "$screen" = 1 ] && echo ", remote desktop"): ${faults[*]}): $fails failed"
[ "$fails" -eq 0 ]
