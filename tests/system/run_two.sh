#!/usr/bin/env bash
# `tools/run.sh --two` as a person runs it, headless: without root it says so in one line and
# fails; as root both panels come up side by side on one display, the assisted computer's "Crea
# invito" gives an invite the technician's panel joins over the relay between them, "Diagnosi" is
# answered Yes in the real question box and the summary reaches the technician. Closing one panel
# ends everything, and so does Ctrl+C (SIGINT to its process group) in a second run: afterwards no
# process is left in any of its namespaces, the namespaces, the relay and the display are gone. A
# third run under sudo in a tree of another user's builds and runs the panels as that user.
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
start() {  # OUT [TREE [VAR=VALUE...]]: runs TREE/tools/run.sh --two; waits for both panels; sets DISPLAY, ns, prefix
  local out=$1 tree=${2:-$top}
  shift $(($# > 1 ? 2 : 1))
  env -u DISPLAY "$@" "$tree/tools/run.sh" --two >"$out" 2>&1 </dev/null &
  run_pid=$!
  for _ in $(seq 1 900); do
    grep -q "Closing either panel or Ctrl+C ends everything" "$out" && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "Closing either panel" "$out" || { bad "tools/run.sh --two did not come up"; cat "$out"; exit 1; }
  export DISPLAY
  DISPLAY=$(sed -n 's/^run: two computers on display \(:[0-9]*\),.*/\1/p' "$out")
  local who
  for who in technician assisted relay; do
    ns[$who]=$(awk -v w="$who" '$1 == "run:" && $2 == w {print $4}' "$out")
    prefix[$who]=$tree/$(awk -v w="$who" '$1 == "run:" && $2 == w {print $7}' "$out")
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

# Under sudo, in a tree of the invoking user's (here nobody's: the scripts, the built programs and a
# build that notes who ran it): the build and the panels are that user's, and nothing in the tree
# becomes root's. As root without sudo, that tree is refused in one line.
tree=$work/tree
mkdir -p "$tree/tools" "$tree/tests" "$tree/build/windows/tests" "$tree/build/native/relay"
cp "$top"/tools/{run.sh,setup.sh,wine-env.sh,two-computers.sh} "$tree/tools/"
cp "$top/tests/testenv.sh" "$tree/tests/"
cp "$top/build/windows/kestrovaline.exe" "$tree/build/windows/"
cp "$driver" "$tree/build/windows/tests/"
cp "$top/build/native/relay/kestrovaline-relay" "$tree/build/native/relay/"
printf '#!/bin/sh\necho "$(id -u) $*" >>"%s"\n' "$tree/build/built-by" >"$tree/tools/build.sh"
chmod +x "$tree/tools/build.sh"
chown -R 65534:65534 "$tree"
rc=0
timeout 60 env -u SUDO_USER "$tree/tools/run.sh" --two >"$work/notsudo.out" 2>&1 </dev/null || rc=$?
[ "$rc" -ne 0 ] && [ "$(wc -l <"$work/notsudo.out")" = 1 ] && grep -q "with sudo" "$work/notsudo.out" &&
  ok "as root in another user's tree it refuses in one line" || bad "as root in nobody's tree ($rc): $(cat "$work/notsudo.out")"
start "$work/run3.out" "$tree" SUDO_USER=nobody
check "under sudo the build ran as the invoking user" "$(cut -d' ' -f1 "$tree/build/built-by" | sort -u)" 65534
owners=$(for w in technician assisted; do
  for p in $(ip netns pids "${ns[$w]}"); do
    if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q '^[^ ]*kestrovaline\.exe'; then stat -c %u "/proc/$p"; fi
  done
done | sort -u | tr '\n' ' ')
check "and both panels" "$owners" "65534 "
kill -INT -- "-$run_pid"
nothing_left "$work/run3.out" "Ctrl+C under sudo" 130
rootfiles=$(find "$tree" -uid 0 -printf '%P\n' | sed -n 1,5p | tr '\n' ' ')
[ -z "$rootfiles" ] && ok "no file in the tree is root's" || bad "root's files in the tree: $rootfiles"
echo "run_two: $fails failed"
[ "$fails" -eq 0 ]
