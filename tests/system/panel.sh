#!/usr/bin/env bash
# The whole program under Wine as a user meets it: the panel on an Xvfb display of its own, driven
# from outside by tests/system/panel_driver_win.cpp (find by class and title, press by control ID,
# type, read texts and enabled states, answer message boxes). The GUI process binds the bridge's
# fixed ports, so everything runs in a network namespace of this run, with a Wine prefix whose
# wineserver lives in that namespace. A stand-in program plays adb.exe and chrome.exe.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
panel_env_start kvpanel

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }
check() {  # description actual expected
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}
# Presses Tab once more than there are stops; wherever the focus started, the stops must come in
# this cyclic order (the panel's own loop moves the focus, through IsDialogMessageW).
tab_order() {  # description "id id ..."
  local -a want got
  read -ra want <<<"$2"
  mapfile -t got < <(drv tab-walk $((${#want[@]} + 1)))
  local start=-1 i
  for i in "${!want[@]}"; do [ "${want[$i]}" = "${got[0]:-}" ] && start=$i; done
  local rotated=()
  for i in $(seq 0 ${#want[@]}); do rotated+=("${want[$(((start + i) % ${#want[@]}))]}"); done
  if [ "$start" -ge 0 ] && [ "${rotated[*]}" = "${got[*]}" ]; then ok "$1"; else bad "$1: ${got[*]}"; fi
}

# The panel starts with ANDROID_HOME on an SDK folder that has no adb yet.
sdk=$work/sdk
mkdir -p "$sdk/platform-tools"
# The prefix is kept between runs: the journal read back below is this run's own.
rm -f "$appdata/Kestrovaline/diario.txt" "$appdata/Kestrovaline/diario-precedente.txt"
start=$(ms)
ip netns exec "$ns" wine cmd /c "set ANDROID_HOME=$(winpath "$sdk")&& $(winpath "$exe")" >/dev/null 2>&1 &
drv find 30 >/dev/null || { bad "the panel appears"; exit 1; }
drv wait-text 104 "Codice Android" 10 >/dev/null && echo "# first refresh done $(($(ms) - start)) ms after the start"

# --- The window and its controls, as read back from the live window.
IFS='|' read -r cls title style exstyle outer _ <<<"$(drv window)"
check "window class and title" "$cls|$title" "KestrovalineUSB|Kestrovaline   ·   Windows 1.5.0"
check "outer size" "$outer" "500x744"
check "caption, system menu and minimise box" "$((style & 0x00CA0000))" "$((0x00CA0000))"
check "no sizing border, no maximise box" "$((style & 0x00050000))" "0"
check "the panel draws itself at its monitor's DPI (per-monitor aware; Wine does not tell version 2 apart)" "$(drv dpi | sed s/-v2$//)" "per-monitor"
check "no extended style but the caption's own edge" "$((exstyle & ~0x100))" "0"
# id|class|style|x|y|w|h|text in creation order. The disabled bit is the state of the moment and
# is masked out; the edit control takes WS_BORDER out of its own style and draws the border itself.
expected_controls=$(
  cat <<'EOF'
104|static|0x50000000|22|18|440|38
101|button|0x50010000|20|56|123|40|1. Collega USB
102|button|0x50010000|151|56|181|40|2. Apri condivisione
103|button|0x50010000|340|56|123|40|Termina
105|static|0x50000000|22|112|440|40|Collega un solo telefono con debug USB autorizzato.
115|button|0x50010000|22|157|440|40|In attesa della scelta in Chrome
110|button|0x50010000|20|210|123|40|Analizza PC
111|button|0x50010000|151|210|181|40|Condividi MCP · 60 s
112|button|0x50010000|340|210|123|40|Revoca
113|static|0x50000000|22|264|440|40|Solo anteprima locale. Condividi consente la lettura MCP sul PC.
114|static|0x50000000|22|306|440|138|
126|static|0x50000000|22|450|445|24|Assistenza tra computer · invito privato monouso
121|edit|0x50010080|22|477|440|32|
120|button|0x50010000|20|516|105|40|Crea invito
122|button|0x50010000|131|516|100|40|Collega
123|button|0x50010000|237|516|111|40|Diagnosi
124|button|0x50010000|354|516|110|40|Disconnetti
125|static|0x50000000|22|563|440|82|Pronto · crea o incolla un invito
127|button|0x50010000|20|646|120|40|Solo visione
128|button|0x50010000|147|646|164|40|Controlla desktop
129|button|0x50010000|317|646|147|40|Ferma desktop
EOF
)
actual_controls=$(drv controls | while IFS='|' read -r id cls st x y w h text; do
  line="$id|${cls,,}|$(printf '0x%08X' $((st & ~0x08000000)))|$x|$y|$w|$h"
  [ "$id" = 104 ] || line+="|$text"  # the phone line changes every second
  echo "$line"
done)
if [ "$actual_controls" = "$expected_controls" ]; then ok "21 controls: ID, class, style, position, size, text, order"; else
  bad "controls differ:"; diff <(echo "$expected_controls") <(echo "$actual_controls") || true
fi
check "phone line after the first refresh" "$(drv text 104 | sed -E 's/[0-9]{8}/CODE/; s/per [0-9]+ s/per N s/')" \
  "Codice Android     CODE     ·     valido per N s"
check "idle: Analizza on, Condividi and Revoca off, Chrome consent off" \
  "$(drv enabled 110)$(drv enabled 111)$(drv enabled 112)$(drv enabled 115)" "1000"
# Tab goes through the enabled tab stops in creation order (the panel's loop, IsDialogMessageW).
tab_order "Tab order while idle" "101 102 103 110 121 120 122 123 124 127 128 129"
import -window root "$artefacts/panel.png" && echo "# screenshot: ${artefacts#"$top"/}/panel.png"

# --- The keyboard never gets lost: a focused button that disables itself hands the focus on to
# the next enabled control in Tab order, and a box gives it back to the button that opened it.
drv tab-to 110 >/dev/null
drv space
drv wait-enabled 110 0 3 || bad "Space on Analizza PC: it is not disabled while sampling"
check "Analizza PC disabled while sampling: the focus moves on to Revoca" "$(drv wait-focus 112)" "112"
drv wait-enabled 110 1 5 || bad "Space on Analizza PC: no sample"
tab_order "Tab still goes round once the sample is held" "101 102 103 110 111 112 121 120 122 123 124 127 128 129"
drv tab-to 111 >/dev/null
drv space
drv wait-enabled 111 0 3 || bad "Space on Condividi: it stays enabled"
check "Condividi disabled once shared: the focus moves on to Revoca" "$(drv wait-focus 112)" "112"
drv space
drv wait-enabled 112 0 3 || bad "Space on Revoca: it stays enabled"
check "Revoca disabled once revoked: the focus moves on to the invite box" "$(drv wait-focus 121)" "121"
drv tab-to 127 >/dev/null
drv space
check "Solo visione by keyboard: the warning box" "$(drv box Kestrovaline ok 5)" \
  "Collega prima i computer e chiudi le richieste in corso."
check "the box closed: the focus is back on Solo visione" "$(drv wait-focus 127)" "127"

# --- Diagnostics: analyse, share through the hand-over, revoke.
t=$(ms)
drv click 110
if drv wait-text 114 "Kestrovaline 1.5.0 | Windows build" 5 >"$work/summary"; then
  ok "Analizza PC: the summary in its box ($(($(ms) - t)) ms)"
else bad "Analizza PC: no summary"; fi
check "summary has six lines" "$(wc -l <"$work/summary")" "6"
check "held: Analizza, Condividi and Revoca on" "$(drv enabled 110)$(drv enabled 111)$(drv enabled 112)" "111"
tab_order "Tab order with a sample held" "101 102 103 110 111 112 121 120 122 123 124 127 128 129"
not_shared='Nessun riepilogo condiviso. Nel pannello Windows scegli Analizza PC, verifica i dati e premi Condividi MCP.'
check "before sharing, --mcp reads nothing" "$(mcp assist_summary)" \
  "$(jq -cn --arg t "$not_shared" '{isError: true, text: $t}')"
drv click 111
check "Condividi: the countdown" "$(drv wait-text 113 'Riepilogo condiviso in locale con MCP · ancora ' 3 |
  sed -E 's/ancora (60|59) s$/ancora 60 s/')" "Riepilogo condiviso in locale con MCP · ancora 60 s"
check "shared: Condividi off" "$(drv enabled 111)" "0"
check "--mcp through the SDK client returns the panel's summary" "$(mcp assist_summary)" \
  "$(jq -cn --rawfile t "$work/summary" '{isError: false, text: ($t | rtrimstr("\n"))}')"
drv click 112
drv wait-text 113 "Solo anteprima locale" 3 >/dev/null
check "Revoca: the summary box empties" "$(drv text 114)" ""
check "Revoca: --mcp is back to not shared" "$(mcp assist_status | jq -r .text)" "$not_shared"

# --- Sessions: invite, join, refusals, disconnect. A relay on the default relay address of the
# build (this namespace's loopback) holds the relay invite open while nobody joins.
ip netns exec "$ns" "$top/build/native/relay/kestrovaline-relay" --listen 127.0.0.1:44487 >"$work/relay.out" 2>&1 &
drv click 120
invite=$(drv wait-text 121 "KV2-" 5) && ok "Crea invito: a relay invite in the box (${invite:0:8}…)" || bad "Crea invito: '$invite'"
drv click 124
check "Disconnetti: the status line" "$(drv wait-text 125 'Sessione terminata' 5)" "Sessione terminata"
check "Disconnetti: the invite box is cleared" "$(drv text 121)" ""

# A second computer's program in the same namespace (the local-control host with its own profile)
# offers a direct invite; the panel joins it with blanks typed around the invite.
other_start
direct=$(other_pl DIRECT | tr -d '\r')
case "$direct" in KV1-10.231.7.1:*) ok "the other program offers a direct invite" ;; *) bad "direct invite: '$direct'" ;; esac
drv set 121 "   $direct  "
drv click 122
check "Collega with blanks around the invite joins" "$(drv wait-text 125 'Diretto' 10)" \
  "Diretto · sessione cifrata di 15 minuti"
check "the other side is connected too" "$(other_pl SCREEN_STATUS | tr -d '\r')" "Diretto · sessione cifrata di 15 minuti"
drv click 124
check "Disconnetti ends the session" "$(drv wait-text 125 'Sessione terminata' 5)" "Sessione terminata"
other_stop

drv set 121 "KV1-not-an-invite"
drv click 122
check "an invalid invite: the warning box" "$(drv box Kestrovaline ok 5)" \
  "Controlla l’invito e termina eventuali altre sessioni."
check "the invite box keeps what was typed" "$(drv text 121)" "KV1-not-an-invite"
drv set 121 ""
drv click 127
check "Solo visione with no computer connected: the warning box" "$(drv box Kestrovaline ok 5)" \
  "Collega prima i computer e chiudi le richieste in corso."
drv click 129
drv no-box Kestrovaline 2 && ok "Ferma desktop with nothing shared: no box" || bad "Ferma desktop opened a box"

# --- The USB link with a stand-in adb.exe (ANDROID_HOME\platform-tools), and with none at all.
usb() {  # expected text: presses "1. Collega USB" and waits for the result
  drv set 105 ""
  drv click 101
  drv wait-text 105 "$1" 30 || true  # a wait for the result, not a timing rule: two busy cores
}
check "no adb anywhere" "$(usb Installa)" "Installa Android Platform Tools e aggiungi adb al PATH."
cp "$tests/kv_fake_tool.exe" "$sdk/platform-tools/adb.exe"
while IFS='|' read -r name script text calls; do
  printf '%b' "$script" >"$sdk/platform-tools/adb-script.txt"
  rm -f "$sdk/platform-tools/calls.txt"
  check "USB: $name" "$(usb "${text:0:10}")" "$text"
  check "USB: $name, adb runs" "$(tr '\n' ';' <"$sdk/platform-tools/calls.txt")" "$calls"
done <<'EOF'
mapping already listed|list 0 UsbFfs tcp:39381 tcp:39381\\n\n|USB pronto. Apri Kestrovaline su Android e inserisci il codice.|-d reverse --list;
mapping made|list 0 UsbFfs tcp:5000 tcp:5000\\n\nmap 0\n|USB pronto. Apri Kestrovaline su Android e inserisci il codice.|-d reverse --list;-d reverse --no-rebind tcp:39381 tcp:39381;
no authorised device|list 1\n|Sblocca Android e autorizza il debug USB. Riprova.|-d reverse --list;
mapping refused|list 0\nmap 1\n|USB non disponibile. Controlla il cavo e la porta 39381.|-d reverse --list;-d reverse --no-rebind tcp:39381 tcp:39381;
EOF

# --- Chrome in each search location, a broken one, and none.
chrome_dirs=("$WINEPREFIX/drive_c/Program Files" "$WINEPREFIX/drive_c/Program Files (x86)" "$appdata")
for d in "${chrome_dirs[@]}"; do rm -rf "$d/Google"; done
for d in "${chrome_dirs[@]}"; do
  app="$d/Google/Chrome/Application"
  mkdir -p "$app"
  cp "$tests/kv_fake_tool.exe" "$app/chrome.exe"
  drv click 102
  for _ in $(seq 1 100); do [ -s "$app/calls.txt" ] && break; sleep 0.1; done
  check "Chrome under ${d#"$WINEPREFIX"/drive_c/}" "$(cat "$app/calls.txt" 2>/dev/null)" "--app=http://127.0.0.1:39380/"
  rm -rf "$d/Google"
done
mkdir -p "${chrome_dirs[0]}/Google/Chrome/Application"
echo "not a program" >"${chrome_dirs[0]}/Google/Chrome/Application/chrome.exe"
drv click 102
check "a chrome.exe that cannot start" "$(drv box Kestrovaline ok 10)" "Impossibile aprire Chrome."
rm -rf "${chrome_dirs[0]}/Google"
drv click 102
check "no Chrome" "$(drv box Kestrovaline ok 10)" "Apri http://127.0.0.1:39380/ in Google Chrome."

# --- A phone pairs while a summary is shared; a Chrome claim is approved in the consent box.
post() {  # port path key body
  ip netns exec "$ns" curl -s -X POST -H "Origin: http://127.0.0.1:$1" -H 'x-kv: 1' -H "x-key: $3" \
    --data-binary "$4" "http://127.0.0.1:$1$2"
}
drv click 110
drv wait-text 114 "Kestrovaline" 5 >/dev/null
drv click 111
drv wait-text 113 "Riepilogo condiviso" 3 >/dev/null
code=$(drv text 104 | grep -oE '[0-9]{8}' | head -n 1)
phone_key=$(post 39381 /pair "" "$code")
[[ $phone_key =~ ^[0-9a-f]{32}$ ]] && ok "the phone pairs with the code the panel shows" || bad "pairing: '$phone_key'"
check "paired: the phone line" "$(drv wait-text 104 'Android abbinato' 3)" "Android abbinato. Apri la condivisione."
check "paired: diagnostics suspended" "$(drv wait-text 113 'Diagnosi sospesa' 3)" \
  "Diagnosi sospesa durante il collegamento al telefono."
check "paired: the summary box is empty, Analizza, Condividi and Revoca off" \
  "$(drv text 114)|$(drv enabled 110)$(drv enabled 111)$(drv enabled 112)" "|000"
check "paired: --mcp reads nothing" "$(mcp assist_status | jq -r .text)" "$not_shared"
page_key=0123456789abcdef0123456789abcdef
claim_code=$(post 39380 /claim "$page_key" "monitor manual")
check "a Chrome claim enables the consent button" "$(drv wait-text 115 'Confronta' 3)|$(drv enabled 115)" \
  "Confronta il codice e autorizza…|1"
drv click 115
check "the consent box" "$(drv box 'Kestrovaline · Consenso' yes 10)" \
  "$(printf 'Confermi MONITOR · CONTROLLO MOUSE E TASTIERA?\n\nCodice %s\n\nProcedi solo se il codice coincide con quello della pagina Chrome che hai aperto tu.' "$claim_code")"
check "Yes approves: the claim is no longer pending" "$(drv wait-text 115 'In attesa' 3)|$(drv enabled 115)" \
  "In attesa della scelta in Chrome|0"
check "the consent button, disabled once answered, hands the focus on to the invite box" "$(drv wait-focus 121)" "121"
check "the page starts the approved share" "$(post 39380 /manual "$page_key" monitor | head -c 2)" "ok"
check "sharing: the phone line" "$(drv wait-text 104 'Monitor' 3)" "Monitor   ·   Controllo   ·   fotogramma 0"
drv click 103
check "Termina" "$(drv wait-text 105 'Sessione terminata' 3)" "Sessione terminata. Il codice precedente è stato revocato."
new_code=$(drv wait-text 104 'Codice Android' 3 | grep -oE '[0-9]{8}' | head -n 1)
[ -n "$new_code" ] && [ "$new_code" != "$code" ] && ok "Termina: a new code, the phone unpaired" || bad "code after Termina: '$new_code'"
check "the old phone key is refused" "$(post 39381 /next "$phone_key" 0)" "Rifiutato"

# --- A second instance warns and leaves the first untouched.
ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
second=$!
check "second instance: the start-up warning" "$(drv box Kestrovaline ok 20 | head -n 1)" \
  "Avvio non riuscito. Controlla se Kestrovaline è già aperto."
wait "$second" && ok "the second instance exits with status 0" || bad "the second instance's exit status"
check "the first still answers local control" "$(pair_local SCREEN_STATUS)" "Sessione terminata"
[ -f "$session_file" ] && ok "the first's session file is still there" || bad "the session file went with the second"
check "the first panel is still refreshed" "$(drv wait-text 104 'Codice Android' 3 | cut -c1-14)" "Codice Android"

# --- The journal, read back from where the program keeps it: exactly these lines in this order,
# each with its local time; never the summary, a pairing or claim code, an invite or a key.
journal_texts() {
  local f="$appdata/Kestrovaline/diario.txt"
  [ -f "$f" ] || { echo "NO JOURNAL"; return; }
  sed -E -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2} · //;t' -e 's/^/NO TIME: /' "$f" |
    sed -E -e 's/(10\.231\.7\.1|127\.0\.0\.1):[0-9]+/\1:P/g' -e 's/durata [0-9]+ (min [0-9]+ )?s$/durata N/' \
      -e 's/riferimento [0-9a-f]{4}-[0-9a-f]{4}$/riferimento R/'
}
check "the panel's journal" "$(journal_texts)" "MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s
MCP · Condivisione MCP revocata
MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s
MCP · Riepilogo letto da un programma MCP · 10 valori
MCP · Condivisione MCP revocata
sessione 1 · Invito creato · via relay · valido 3 minuti
sessione 1 · Fine della sessione · chiusa da te
sessione 2 · Collegamento a un invito ricevuto · diretto verso 10.231.7.1:P
sessione 2 · Sessione aperta · diretta con 10.231.7.1:P · riferimento R
sessione 2 · Fine della sessione · chiusa da te · durata N
MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s
telefono · Abbinamento riuscito
MCP · Condivisione MCP chiusa · telefono abbinato
telefono · Chrome chiede di condividere · monitor · controllo
telefono · Condivisione autorizzata nel pannello
telefono · Condivisione avviata · monitor · controllo
telefono · Condivisione terminata · Termina nel pannello · 0 immagini mostrate · 0 input
telefono · Abbinamento terminato · Termina nel pannello"
leaked=''
while IFS='|' read -r what secret; do
  [ -n "$secret" ] && grep -qF -- "$secret" "$appdata/Kestrovaline/diario.txt" && leaked+=" $what"
done < <(sed 's/^/a summary line|/' "$work/summary"
  printf '%s\n' "the first pairing code|$code" "the second pairing code|$new_code" "the claim code|$claim_code" \
    "the phone key|$phone_key" "the page key|$page_key" "the relay invite|$invite" "its room key|${invite##*-}" \
    "the direct invite|$direct" "its key|${direct##*-}")
check "nothing secret in the journal" "${leaked# }" ""

# --- The text viewer reads the journal as it is (UTF-8, marked as such): its first line shows
# as the file has it, "·" and all, where a viewer guessing the ANSI code page would show "Â·".
drv syscommand 0x210
check "the viewer's first line is the journal's" "$(drv edit-first-line Notepad 20 | tr -d '\r')" \
  "$(head -n 1 "$appdata/Kestrovaline/diario.txt" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//')"
drv close-class Notepad || true
for _ in $(seq 1 50); do drv class-window Notepad 0.1 >/dev/null 2>&1 || break; sleep 0.2; done

# --- The title bar menu's journal item (its text is checked by the Windows unit tests) opens the
# journal in the system's text viewer, making the file first when nothing was written yet.
rm -f "$appdata/Kestrovaline/diario.txt"
drv syscommand 0x210
if viewer=$(drv class-window Notepad 20 | tr -d '\r'); then
  case "$viewer" in *diario*) ok "the journal opens in the text viewer" ;; *) bad "the text viewer shows '$viewer'" ;; esac
  drv close-class Notepad || true
else
  bad "the journal item opens a text viewer"
fi
check "the journal file exists for the viewer" "$([ -f "$appdata/Kestrovaline/diario.txt" ] && echo yes)" "yes"

# --- The panel closed during a session (a person in a hurry closes the window): the panel's
# journal ends the session before the process goes, and the other computer sees it closed.
other_start
direct=$(other_pl DIRECT | tr -d '\r')
drv set 121 "$direct"
drv click 122
check "a session open when the panel closes" "$(drv wait-text 125 'Diretto' 10)" "Diretto · sessione cifrata di 15 minuti"

# --- Closing removes the session file; --pair-local then finds nobody.
drv close 10 && ok "closing the panel ends the process" || bad "the panel's process did not end"
last_end() {  # journal file -> its last end line, without its time, number and duration
  tr -d '\r' <"$1" | grep ' · Fine della sessione · ' | tail -n 1 | sed -E 's/^.* · Fine della sessione · //; s/ · durata [0-9]+ (min [0-9]+ )?s$//'
}
check "the panel's journal ends the session it closed" "$(last_end "$appdata/Kestrovaline/diario.txt")" "chiusa da te all’uscita dal programma"
for _ in $(seq 1 50); do [ -n "$(last_end "$work/other/Kestrovaline/diario.txt")" ] && break; sleep 0.1; done
check "the other computer's journal: closed by the other computer" "$(last_end "$work/other/Kestrovaline/diario.txt")" \
  "chiusa dall’altro computer"
other_stop
[ ! -e "$session_file" ] && ok "the session file is removed" || bad "the session file is still there"
check "--pair-local after closing" "$(pair_local STOP)" "OFFLINE"

# --- A foreign window with the panel's class and title is never asked.
drv fake-panel 6 >"$work/fake.out" &
fake=$!
for _ in $(seq 1 100); do grep -q READY "$work/fake.out" && break; sleep 0.1; done
check "--mcp with a foreign panel" "$(mcp assist_status | jq -r .text)" "$not_shared"
wait "$fake"
check "hand-over messages the foreign window received" "$(tail -n 1 "$work/fake.out")" "0"

echo "panel: $fails failed"
[ "$fails" -eq 0 ]
