#!/usr/bin/env bash
# Remote desktop between two computers under Wine: each computer is a network namespace with a
# Wine prefix (its wineserver started inside the namespace) and an Xvfb display of its own. The
# technician's computer is driven with `--pair-local`; a driver plays the people at both screens.
#   CONTROL: the assisted person answers Yes; the technician's viewer shows the test pattern of the
#     assisted display; a click and typed text in the viewer arrive in the pattern window there;
#     the inputs are counted on the technician's status line; F12 in the viewer ends it.
#   VIEW: the same picture, input is not sent; F12 held on the assisted computer ends it.
#   The assisted person answering No.
# Only addresses of these namespaces are used (tests/system/screen-lib.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/screen-lib.sh"
screen_setup
# Both computers answer with the real Win32 desk: message boxes, the screen thread, capture, input.
screen_host $A
screen_host $B
status() { pl "$1" SCREEN_STATUS; }
fails=0
ok() { echo "ok - $1"; }
no() { echo "not ok - $1"; fails=$((fails + 1)); }
check() { if [ "$2" = "$3" ]; then ok "$1"; else no "$1: got '$2', expected '$3'"; fi; }

invite=$(pl $B DIRECT)
case "$invite" in KV1-$net.2:*) ok "direct invite names the assisted computer" ;;
  *) echo "not ok - direct invite: $invite (stopping before any connection)"; exit 1 ;; esac
check "join" "$(pl $A "JOIN $invite")" "CONNECTING"
wait_status $A "Diretto · sessione cifrata di 15 minuti" && wait_status $B "Diretto · sessione cifrata di 15 minuti" \
  && ok "connected on both computers" || no "connection"

# The assisted display: a test pattern window at (100, 100), reporting what reaches it.
run_in $B "$driver" pattern 100 100 600 >"$work/pattern.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q READY "$work/pattern.out" && break; sleep 0.1; done

question_of() {  # mode
  printf 'Consentire al computer abbinato di %s?\nMonitor 1 di 1 · 1280 × 800 · origine (0, 0)\n\nLa tastiera agisce sulla finestra attiva anche su altri schermi. Chiudi i dati privati. Ferma interrompe il collegamento video.' "$1"
}

# CONTROL, answered Yes.
check "CONTROL" "$(pl $A CONTROL)" "PENDING"
check "the technician waits" "$(status $A)" "Desktop · in attesa di consenso locale"
check "the question on the assisted computer" "$(run_in $B "$clicker" remote yes 30 | tr -d '\r')" \
  "$(question_of "VEDERE E CONTROLLARE il desktop con mouse e tastiera")"
wait_status $B "Stai condividendo · controllo · [0-9]+ immagini · 0 input" && ok "the assisted computer shares" || no "sharing status"
check "the banner" "$(run_in $B "$driver" banner | tr -d '\r')" "BANNER 12 12 407 54 CONTROLLO REMOTO ATTIVO · Ferma (F12)"
wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · 0 input" && ok "the technician's viewer is active" || no "viewer status"
shot=$(run_in $A "$driver" viewer-check 1280 800 100 100 | tr -d '\r')
printf '%s\n' "$shot" | sed 's/^/# /'
[ "$(printf '%s\n' "$shot" | tail -n 1)" = MATCH ] && ok "the viewer shows the assisted display's pattern" || no "viewer picture"
# The same places in a screenshot of the technician's display, taken from outside Wine.
DISPLAY=":${display[$A]}" import -window root "$work/technician.png"
shot_fails=0
while read -r _ _ want _ _ _ at; do
  IFS=, read -r wr wg wb <<<"$want"
  IFS=, read -r x y <<<"$at"
  rgb=$(convert "$work/technician.png" -crop "1x1+$x+$y" -depth 8 txt:- | sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p')
  read -r r g b <<<"$rgb"
  for d in $((r - wr)) $((g - wg)) $((b - wb)); do [ "${d#-}" -le 30 ] || shot_fails=$((shot_fails + 1)); done
  echo "# screenshot at $x,$y: $r,$g,$b (want $want)"
done < <(printf '%s\n' "$shot" | grep "^QUADRANT")
[ "$(printf '%s\n' "$shot" | grep -c "^QUADRANT")" = 4 ] && [ "$shot_fails" = 0 ] \
  && ok "the screenshot of the viewer shows the pattern" || no "screenshot of the viewer"

# A click on the pattern's pixel (200, 100) of the assisted display, then typed text.
run_in $A "$driver" viewer-click 1280 800 300 200 >/dev/null
for _ in $(seq 1 50); do grep -q "^CLICK" "$work/pattern.out" && break; sleep 0.1; done
click=$(grep "^CLICK" "$work/pattern.out" | head -n 1 | tr -d '\r' | sed 's/ at .*//')
case "$click" in "CLICK 199 99" | "CLICK 200 99" | "CLICK 199 100" | "CLICK 200 100") ok "the click arrived at the pattern's pixel: $click" ;;
  *) no "click on the assisted display: '$click'" ;; esac
run_in $A "$driver" viewer-type hello kv >/dev/null
for _ in $(seq 1 50); do grep -q "^TEXT hello kv" "$work/pattern.out" && break; sleep 0.1; done
grep -q "^TEXT hello kv" "$work/pattern.out" && ok "typed text arrived" || no "typed text: $(grep TEXT "$work/pattern.out" | tail -n 1)"
# One click and eight characters: nine inputs, counted by the assisted computer's "E" replies.
wait_status $A "Desktop remoto · controllo · [0-9]+ immagini · 9 input" && ok "9 inputs on the technician's status line" || no "input count"

# F12 in the viewer ends it on both computers.
run_in $A "$driver" viewer-f12 >/dev/null
wait_status $A "Desktop terminato" && ok "F12 in the viewer: Desktop terminato" || no "technician after F12"
wait_status $B "Desktop chiuso dall’altro computer" && ok "the assisted computer: Desktop chiuso dall’altro computer" || no "assisted after F12"

# VIEW, answered Yes: the picture, but no input.
check "VIEW" "$(pl $A VIEW)" "PENDING"
check "the view-only question" "$(run_in $B "$clicker" remote yes 30 | tr -d '\r')" \
  "$(question_of "VEDERE il desktop senza controllo")"
check "the view-only banner" "$(run_in $B "$driver" banner | tr -d '\r')" "BANNER 12 12 407 54 SCHERMO CONDIVISO · Ferma (F12)"
wait_status $A "Desktop remoto · sola visione · [0-9]+ immagini · 0 input" && ok "view-only viewer active" || no "view-only status"
[ "$(run_in $A "$driver" viewer-check 1280 800 100 100 | tr -d '\r' | tail -n 1)" = MATCH ] && ok "view-only picture" || no "view-only picture"
clicks_before=$(grep -c "^CLICK" "$work/pattern.out" || true)
run_in $A "$driver" viewer-click 1280 800 300 200 >/dev/null
sleep 2
check "no click arrives in view-only mode" "$(grep -c "^CLICK" "$work/pattern.out" || true)" "$clicks_before"
# F12 held down on the assisted computer, whichever window has the focus.
run_in $B "$driver" f12-held >/dev/null
wait_status $B "Desktop terminato" && ok "F12 held on the assisted computer: Desktop terminato" || no "assisted after F12 held"
wait_status $A "Desktop chiuso dall’altro computer" && ok "the technician: Desktop chiuso dall’altro computer" || no "technician after F12 held"

# CONTROL answered No.
check "CONTROL again" "$(pl $A CONTROL)" "PENDING"
run_in $B "$clicker" remote no 30 >/dev/null
wait_status $A "Desktop chiuso dall’altro computer" && ok "a refusal: Desktop chiuso dall’altro computer" || no "technician after No"
wait_status $B "Desktop terminato" && ok "the assisted computer after No: Desktop terminato" || no "assisted after No"

check "STOP" "$(pl $A STOP)" "CLOSED"
wait_status $B "Collegamento chiuso" || no "the assisted computer sees the session end"

# Both journals: each desktop with its mode, monitor, counts and who ended it; never the typed text.
journal_texts() {  # ns -> the journal's lines without their time, ports and frame counts
  local f="$work/$1/Kestrovaline/diario.txt"
  [ -f "$f" ] || { echo "NO JOURNAL"; return; }
  tr -d '\r' <"$f" |
    sed -E -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2} · //;t' -e 's/^/NO TIME: /' |
    sed -E -e "s/($net\.[12]):[0-9]+/\1:P/g" -e 's/ [0-9]+ immagini/ N immagini/' -e 's/durata [0-9]+ (min [0-9]+ )?s$/durata N/' \
      -e 's/riferimento [0-9a-f]{4}-[0-9a-f]{4}$/riferimento R/'
}
size=${KV_SCREEN_SIZE:-1280x800}
monitor="monitor ${size%x*} × ${size#*x} · origine (0, 0)"
check "the technician's journal" "$(journal_texts $A)" "sessione 1 · Collegamento a un invito ricevuto · diretto verso $net.2:P
sessione 1 · Sessione aperta · diretta con $net.2:P · riferimento R
sessione 1 · Richiesta inviata · controllare il desktop
sessione 1 · Desktop remoto aperto · controllo
sessione 1 · Desktop chiuso da te · N immagini ricevute · inviati 1 clic, 0 tasti, 8 caratteri scritti
sessione 1 · Richiesta inviata · vedere il desktop
sessione 1 · Desktop remoto aperto · sola visione
sessione 1 · Desktop chiuso dall’altro computer · N immagini ricevute
sessione 1 · Richiesta inviata · controllare il desktop
sessione 1 · Risposta ricevuta · controllare il desktop: no
sessione 1 · Fine della sessione · chiusa da te · durata N"
check "the assisted computer's journal" "$(journal_texts $B)" "sessione 1 · Invito creato · diretto · valido 3 minuti
sessione 1 · Sessione aperta · diretta con $net.1:P · riferimento R
sessione 1 · Richiesta ricevuta · controllare il desktop
sessione 1 · Desktop condiviso · controllo · $monitor
sessione 1 · Desktop chiuso dall’altro computer · N immagini inviate · ricevuti 1 clic, 0 tasti, 8 caratteri scritti
sessione 1 · Richiesta ricevuta · vedere il desktop
sessione 1 · Desktop condiviso · sola visione · $monitor
sessione 1 · Desktop chiuso da te · N immagini inviate
sessione 1 · Richiesta ricevuta · controllare il desktop
sessione 1 · Risposta inviata · controllare il desktop: no
sessione 1 · Fine della sessione · chiusa dall’altro computer · durata N"
for n in $A $B; do
  for secret in "$invite" "${invite##*-}" "hello"; do
    if grep -qF -- "$secret" "$work/$n/Kestrovaline/diario.txt"; then no "the journal of $n holds '$secret'"; fi
  done
done
echo "two_computers_screen: $fails failed"
[ "$fails" -eq 0 ]
