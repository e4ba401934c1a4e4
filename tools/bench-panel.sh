#!/usr/bin/env bash
# Panel figures under Wine (by hand; root for the network namespace):
#   tools/bench-panel.sh [CYCLES]     (default 200)
# 1. start-up: from starting the process to the first 500 ms refresh done (the phone line no longer
#    reads "Avvio in corso..."), five starts;
# 2. the idle panel's CPU over one minute (user + system time of its Wine process);
# 3. threads, handles and memory of the GUI process over CYCLES invite -> join -> CHECK -> STOP
#    cycles: "Crea invito" pressed in the panel (a relay invite; a relay runs in the namespace on
#    the default relay address), joined by a second program, CHECK sent to the panel's instance
#    and answered, "Disconnetti" pressed in the panel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cycles=${1:-200}
source "$top/tests/system/panel-lib.sh"
panel_env_start kvpanel
# Copies, so that the tree can be rebuilt while this runs.
cp "$exe" "$tests/kv_panel_driver.exe" "$tests/kv_local_host.exe" "$work/"
exe=$work/kestrovaline.exe
tests=$work

start_panel() {
  ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
  drv find 30 >/dev/null
}

echo "== start-up to the first refresh done"
for i in 1 2 3 4 5; do
  t=$(ms)
  ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
  drv wait-text 104 "Codice Android" 30 >/dev/null
  echo "start $i: $(($(ms) - t)) ms"
  drv close 10
done

echo "== idle CPU per minute"
start_panel
drv wait-text 104 "Codice Android" 10 >/dev/null
# The Linux process of the panel: the one in this namespace running kestrovaline.exe.
pid=
for p in $(ip netns pids "$ns"); do
  tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'kestrovaline\.exe' && pid=$p
done
[ -n "$pid" ] || { echo "no Wine process of the panel" >&2; exit 1; }
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
t0=$(ticks)
sleep 60
echo "idle panel: $(( ($(ticks) - t0) * 1000 / $(getconf CLK_TCK) )) ms CPU in 60 s (Wine process $pid)"

echo "== $cycles invite -> join -> CHECK -> STOP cycles"
ip netns exec "$ns" "$top/build/native/relay/kestrovaline-relay" --listen 127.0.0.1:44487 >"$work/relay.out" 2>&1 &
other_start
# Threads, handles (from the system handle table: Wine gives no per-process count) and memory as
# Windows reports them, and the Wine
# process's own threads and resident memory.
stats() { echo "$(drv stats) | linux: $(awk '/^(Threads|VmRSS)/ { printf "%s %s ", $1, $2 }' "/proc/$pid/status")"; }
echo "before: $(stats)"
failed=0
t=$(ms)
set +e  # a failed cycle is counted, not the end of the run
for i in $(seq 1 "$cycles"); do
  drv set 121 ""
  drv click 120
  invite=$(drv wait-text 121 "KV2-" 5) || { echo "cycle $i: no invite" >&2; failed=$((failed + 1)); continue; }
  other_pl "JOIN $invite" >/dev/null
  if ! drv wait-text 125 "Relay principale" 10 >/dev/null; then
    echo "cycle $i: not connected" >&2
    failed=$((failed + 1))
    drv click 124
    other_pl STOP >/dev/null
    continue
  fi
  # CHECK is a peer tool's word: sent through the peer tool server, as an assistant would.
  check=$(node "$top/tests/system/mcp_call.mjs" peer_check ip netns exec "$ns" wine "$exe" --peer-mcp)
  [ "$check" = '{"isError":false,"text":"PENDING"}' ] || echo "cycle $i: CHECK answered $check" >&2
  # The answer replaces the waiting line in the panel.
  for _ in $(seq 1 50); do [ "$(drv text 125)" != "In attesa di consenso o risposta…" ] && break; sleep 0.1; done
  drv click 124
  drv wait-text 125 "Sessione terminata" 5 >/dev/null || { echo "cycle $i: not ended" >&2; failed=$((failed + 1)); }
  other_pl STOP >/dev/null
  if [ $((i % 50)) -eq 0 ] || [ "$i" -eq "$cycles" ]; then echo "after $i: $(stats)"; fi
done
set -e
echo "$cycles cycles in $(($(ms) - t)) ms, $failed failed"
other_stop
drv close 10
