#!/usr/bin/env bash
# `tools/run.sh --two` as a person runs it, headless: without root it says so in one line and
# fails; as root both panels come up side by side on one display, the assisted computer's "Crea
# invito" gives an invite the technician's panel joins over the relay between them, "Diagnosi" is
# answered Yes in the real question box and the summary reaches the technician. Closing one panel
# ends everything, and so does Ctrl+C (SIGINT to its process group) in a second run: afterwards no
# process is left in any of its namespaces, the namespaces, the relay and the display are gone.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
driver=$top/build/windows/tests/kv_panel_driver.exe
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "run_two: needs root and iproute2 for network namespaces" >&2
  exit 1
fi
work=$(mktemp -d)
chmod 755 "$work"
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -INT -- "-$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }
check() { if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi; }

# Without root: one line, a failure, nothing started (the script alone, as another user).
mkdir -p "$work/copy/tools"
cp "$top/tools/run.sh" "$work/copy/tools/"
rc=0
(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups bash "$work/copy/tools/run.sh" --two) >"$work/nonroot.out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && ok "without root it fails (status $rc)" || bad "without root it succeeded"
check "with one line" "$(wc -l <"$work/nonroot.out")" 1
grep -q "needs root" "$work/nonroot.out" && ok "that says root is needed" || bad "the line: $(cat "$work/nonroot.out")"

set -m  # each run in a process group of its own, as a terminal runs it: Ctrl+C reaches all of it
declare -A ns prefix
start() {  # OUT: runs tools/run.sh --two; waits for both panels; sets DISPLAY, ns, prefix
  env -u DISPLAY "$top/tools/run.sh" --two >"$1" 2>&1 </dev/null &
  run_pid=$!
  for _ in $(seq 1 900); do
    grep -q "Closing either panel or Ctrl+C ends everything" "$1" && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "Closing either panel" "$1" || { bad "tools/run.sh --two did not come up"; cat "$1"; exit 1; }
  export DISPLAY
  DISPLAY=$(sed -n 's/^run: two computers on display \(:[0-9]*\),.*/\1/p' "$1")
  local who
  for who in technician assisted relay; do
    ns[$who]=$(awk -v w="$who" '$1 == "run:" && $2 == w {print $4}' "$1")
    prefix[$who]=$top/$(awk -v w="$who" '$1 == "run:" && $2 == w {print $7}' "$1")
  done
  inodes=()
  for who in technician assisted relay; do inodes+=("$(stat -L -c %i "/run/netns/${ns[$who]}")"); done
  xserver=$(ss -Hxlp | awk -v s="/tmp/.X11-unix/X${DISPLAY#:}" '$5 == s' | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$xserver" ] || { bad "no X server listens for $DISPLAY"; exit 1; }
}
drv() { local who=$1; shift; WINEPREFIX=${prefix[$who]} ip netns exec "${ns[$who]}" wine "$driver" "$@" | tr -d '\r'; }
# Nothing of RUN is left: OUT and a description
nothing_left() {
  local out=$1 what=$2 rc=0 left=() p n who
  for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$run_pid" || rc=$?
  run_pid=
  check "$what: tools/run.sh has ended (status)" "$rc" "$3"
  grep -q "^run: ended both computers, the relay, the forwarders and the namespaces" "$out" &&
    ok "$what: it says what it ended" || bad "$what: no word of the end"
  for p in /proc/[0-9]*; do
    n=$(stat -L -c %i "$p/ns/net" 2>/dev/null) || continue
    for i in "${inodes[@]}"; do [ "$n" = "$i" ] && left+=("${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" | cut -c1-60)"); done
  done
  [ ${#left[@]} -eq 0 ] && ok "$what: no process left in its namespaces" || bad "$what: left: ${left[*]}"
  for who in technician assisted relay; do
    ip netns list | grep -qw "${ns[$who]}" && bad "$what: namespace ${ns[$who]} is left" || true
  done
  ip netns list | grep -qw "${ns[technician]}\|${ns[assisted]}\|${ns[relay]}" || ok "$what: its namespaces are gone"
  kill -0 "$xserver" 2>/dev/null && bad "$what: the X server of $DISPLAY is left" || ok "$what: its X server has ended"
}

start "$work/run1.out"
read -r tx _ tw _ <<<"$(drv technician where)"
read -r ax _ aw _ <<<"$(drv assisted where)"
[ "$((tx + tw))" -le "$ax" ] && [ "$((ax + aw))" -le 1280 ] &&
  ok "the panels side by side on the display ($tx+$tw, $ax+$aw)" || bad "panels at $tx+$tw and $ax+$aw"
drv assisted click 120
invite=$(drv assisted wait-text 121 KV2- 10) || true
case "$invite" in KV2-*) ok "Crea invito on the assisted computer gives a relay invite" ;; *) bad "Crea invito: '$invite'" ;; esac
drv technician set 121 "$invite"
drv technician click 122
text_relay="Relay principale · sessione cifrata di 15 minuti"
check "the technician is connected over the relay" "$(drv technician wait-text 125 'Relay principale' 20)" "$text_relay"
check "and so is the assisted computer" "$(drv assisted wait-text 125 'Relay principale' 20)" "$text_relay"
drv technician click 123
question=$(drv assisted box "Kestrovaline · Richiesta remota" yes 20 | head -n 1)
check "Diagnosi asks on the assisted computer" "$question" "Condividere questo riepilogo con il computer abbinato?"
result=$(drv technician wait-text 125 "Windows " 20) && ok "the technician's panel shows the summary" ||
  bad "after Yes: '$result'"
drv assisted close 10 >/dev/null || bad "the assisted panel closes"
nothing_left "$work/run1.out" "a panel closed" 0

start "$work/run2.out"
kill -INT -- "-$run_pid"
nothing_left "$work/run2.out" "Ctrl+C" 130
echo "run_two: $fails failed"
[ "$fails" -eq 0 ]
