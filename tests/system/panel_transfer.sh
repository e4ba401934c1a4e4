#!/usr/bin/env bash
# Files through the panel under Wine, as its user starts them: the title bar menu's "Invia file…"
# (the open dialog answered with a file), "Chiedi un file…" (the other computer's person picks one
# in their open dialog), and the progress window's "Annulla" on a file coming in. The other
# computer is the local-control host with the real Win32 questions, in the panel's namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
panel_env_start kvpanel
export WINEDEBUG=-all

fails=0
check() {  # description actual expected
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi
}
clicker() { ip netns exec "$ns" wine "$tests/kv_dialog_clicker.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
status_after() {  # command: TRANSFER_STATUS once nothing is under way
  local s
  for _ in $(seq 1 100); do
    s=$("$1" TRANSFER_STATUS | tr -d '\r')
    case "$s" in PENDING | SENDING* | RECEIVING*) sleep 0.2 ;; *) echo "$s"; return ;; esac
  done
  echo "$s"
}
# The prefix's Downloads is a link to the home folder (Wine makes it so): for this run it points at
# a folder of the run's own, and back at the end.
profile_downloads=$WINEPREFIX/drive_c/users/$(whoami)/Downloads
if [ -L "$profile_downloads" ]; then
  downloads_before=$(readlink "$profile_downloads")
  te_at_exit 'ln -sfn "$downloads_before" "$profile_downloads"'
fi
mkdir -p "$work/downloads"
rm -rf "$profile_downloads"
ln -s "$work/downloads" "$profile_downloads"
downloads=$work/downloads/Kestrovaline

ip netns exec "$ns" wine cmd /c "$(winpath "$exe")" >/dev/null 2>&1 &
drv find 30 >/dev/null || { echo "not ok - the panel appears"; exit 1; }
mkdir -p "$work/other/dl"
te_host other 10 ip netns exec "$ns" wine cmd /c \
  "set LOCALAPPDATA=$(winpath "$work/other")&& $(winpath "$tests/kv_local_host.exe") --windows-desk --files $(winpath "$work/other/dl")"
direct=$(other_pl DIRECT | tr -d '\r')
drv set 121 "$direct"
drv click 122
check "a session" "$(drv wait-text 125 'Diretto' 10)" "Diretto · sessione cifrata di 15 minuti"

# "Invia file…": the panel's open dialog, then the other person's question.
head -c 200000 /dev/urandom >"$work/note.bin"
drv syscommand 0x220
drv pick-file "Scegli il file da inviare al computer abbinato" "$(winpath "$work/note.bin")" 20 ||
  echo "# no open dialog answered"
case "$(clicker transfer yes 30)" in *"«note.bin»"*) echo "ok - the menu's file is offered" ;;
  *) echo "not ok - no question for the menu's file"; fails=$((fails + 1)) ;; esac
check "sent from the menu" "$(status_after pair_local)" "SAVED"
cmp -s "$work/note.bin" "$work/other/dl/Kestrovaline/note.bin" && echo "ok - the same bytes" ||
  { echo "not ok - bytes differ"; fails=$((fails + 1)); }

# "Chiedi un file…": the other person picks one in their open dialog; the panel's person says Yes.
head -c 150000 /dev/urandom >"$work/asked.bin"
drv syscommand 0x230
drv pick-file "Il computer abbinato chiede un file: scegline uno da inviargli, o annulla" \
  "$(winpath "$work/asked.bin")" 20 || echo "# no open dialog answered on the other computer"
case "$(clicker transfer yes 30)" in *"«asked.bin»"*) echo "ok - the file asked for is offered" ;;
  *) echo "not ok - no question for the file asked for"; fails=$((fails + 1)) ;; esac
check "the file asked for arrives" "$(status_after pair_local | sed 's/ .*//')" "SAVED"
cmp -s "$work/asked.bin" "$downloads/asked.bin" && echo "ok - the same bytes asked for" ||
  { echo "not ok - bytes differ (asked)"; fails=$((fails + 1)); }

# A file coming in, cancelled in the progress window: nothing of it is left.
head -c 400000000 /dev/zero >"$work/big.bin"
other_pl "SEND_FILE $(winpath "$work/big.bin")" >/dev/null
clicker transfer yes 30 >/dev/null
drv class-click KestrovalineTransferProgress 2 20 || echo "# no progress window"
check "Annulla in the progress window" "$(status_after other_pl)" "CANCELLED"
check "nothing partial in Downloads\\Kestrovaline" "$(ls -A "$downloads" | grep -c 'big\|\.part' || true)" "0"

other_stop
drv close 20 >/dev/null || true
[ "$fails" -eq 0 ] && echo "panel, files: all passed" || { echo "panel, files: $fails failed"; exit 1; }
