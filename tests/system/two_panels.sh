#!/usr/bin/env bash
# Two computers, each the whole program under Wine with its panel, in two network namespaces
# joined by one veth pair (only their own addresses are used). The assisted computer offers a
# direct invite, the technician pastes it into the panel and presses "Collega"; "Diagnosi" is asked
# on the assisted computer in the real question box, answered Yes and then No by a driver there,
# and the technician's panel shows each outcome; "Solo visione" and "Controlla desktop" open the
# viewer after a Yes there and "Ferma desktop" closes it; "Disconnetti" ends it on both sides.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exe=$top/build/windows/kestrovaline.exe
driver=$top/build/windows/tests/kv_panel_driver.exe
source "$top/tests/testenv.sh"
te_need_root
te_init

id=$$
A=kvpA$id B=kvpB$id
net=10.232.$((id % 200 + 20))
# The panels' own processes, started in the background below.
te_at_exit 'jobs -p | xargs -r kill 2>/dev/null'
te_display
export DISPLAY=$te_display
te_ns "$A"
te_ns "$B"
te_veth "$A" "$net.1/24" "$B" "$net.2/24"  # the direct listener's address comes from the default route

# Each computer: a Wine prefix of its own, its wineserver inside its namespace. Both draw on the
# same display; each wineserver sees only its own windows.
# The technician's prefix is the one the other panel tests use (one prefix less to make).
prefix_of() { [ "$1" = A ] && echo "$top/build/wine-ns/kvpanel" || echo "$top/build/wine-ns/kvpanelB"; }
on() {  # A|B command...
  local who=$1
  shift
  local ns=$A
  [ "$who" = B ] && ns=$B
  WINEPREFIX="$(prefix_of "$who")" ip netns exec "$ns" "$@"
}
for who in A B; do
  if [ "$who" = A ]; then te_prefix "$(prefix_of A)" "$A"; else te_prefix "$(prefix_of B)" "$B"; fi
  on "$who" wine "$exe" >/dev/null 2>&1 &
done
drv() { local who=$1; shift; on "$who" wine "$driver" "$@"; }
drv A find 30 >/dev/null
drv B find 30 >/dev/null

fails=0
check() {  # description actual expected
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi
}

invite=$(printf 'DIRECT\n' | on B wine "$exe" --pair-local)
case "$invite" in KV1-$net.2:*) echo "ok - the assisted computer offers a direct invite" ;;
  *) echo "not ok - direct invite: '$invite' (stopping)"; exit 1 ;; esac
check "the assisted panel shows it" "$(drv B wait-text 121 KV1- 5)" "$invite"
drv A set 121 "$invite"
drv A click 122
check "technician connected" "$(drv A wait-text 125 Diretto 15)" "Diretto · sessione cifrata di 15 minuti"
check "assisted connected" "$(drv B wait-text 125 Diretto 15)" "Diretto · sessione cifrata di 15 minuti"

drv A click 123
check "Diagnosi waits for the other side" "$(drv A wait-text 125 'In attesa' 5)" "In attesa di consenso o risposta…"
question=$(drv B box "Kestrovaline · Richiesta remota" yes 20)
check "the question on the assisted computer" "$(head -n 1 <<<"$question")" \
  "Condividere questo riepilogo con il computer abbinato?"
result=$(drv A wait-text 125 "Windows " 15) && echo "ok - the technician's panel shows the summary: $result" ||
  { echo "not ok - result after Yes: '$result'"; fails=$((fails + 1)); }
drv A click 123
drv A wait-text 125 'In attesa' 5 >/dev/null
drv B box "Kestrovaline · Richiesta remota" no 20 >/dev/null
refused=
for _ in $(seq 1 50); do
  refused=$(drv A text 125)
  [ "$refused" != "In attesa di consenso o risposta…" ] && break
  sleep 0.2
done
check "a refusal reaches the technician's panel" "$refused" "DENIED"

# The remote desktop: each button asks on the assisted computer; Yes opens the viewer on the
# technician's and the banner on the assisted computer; "Ferma desktop" closes them.
screen=KestrovalineScreen11
for mode in view control; do
  if [ $mode = view ]; then button=127 title="Kestrovaline · Sola visione · F12 termina" asked="VEDERE il desktop senza controllo"
  else button=128 title="Kestrovaline · Desktop remoto · F12 termina" asked="VEDERE E CONTROLLARE il desktop con mouse e tastiera"; fi
  drv A click $button
  question=$(drv B box "Kestrovaline · Richiesta remota" yes 20 | head -n 1)
  check "$mode: the question on the assisted computer" "$question" "Consentire al computer abbinato di $asked?"
  drv A wait-window $screen "$title" 20 && echo "ok - $mode: the viewer opens on the technician's computer" ||
    { echo "not ok - $mode: no viewer"; fails=$((fails + 1)); }
  drv B wait-window $screen "Kestrovaline" 10 && echo "ok - $mode: the banner on the assisted computer" ||
    { echo "not ok - $mode: no banner"; fails=$((fails + 1)); }
  drv A click 129
  drv A wait-gone $screen "$title" 20 && echo "ok - $mode: Ferma desktop closes the viewer" ||
    { echo "not ok - $mode: the viewer stays"; fails=$((fails + 1)); }
  drv B wait-gone $screen "Kestrovaline" 20 && echo "ok - $mode: and the banner" ||
    { echo "not ok - $mode: the banner stays"; fails=$((fails + 1)); }
done

drv A click 124
check "Disconnetti on the technician's panel" "$(drv A wait-text 125 'Sessione terminata' 5)" "Sessione terminata"
check "the assisted panel sees the link closed" "$(drv B wait-text 125 'Collegamento chiuso' 10)" "Collegamento chiuso"
drv A close 10
drv B close 10
echo "two_panels: $fails failed"
[ "$fails" -eq 0 ]
