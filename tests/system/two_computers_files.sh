#!/usr/bin/env bash
# Files and texts between two computers under Wine, each a network namespace with a Wine prefix
# of its own: the real session controller (the local-control host) with the real Win32 questions,
# driven with the real `--pair-local` forwarder; a driver reads and answers the question boxes as
# the receiving person would. A file each way answered Yes (the same bytes, the Zone.Identifier
# mark where Wine keeps it) and No, a text, cancelled by either side, cut by the session's end and
# by a link cut: each time nothing partial is left in the receiving folder; a link in the
# folder's place refused; busy on both sides beside a desktop in control. Only addresses of
# these namespaces are used.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exe=$top/build/windows/kestrovaline.exe
host=$top/build/windows/tests/kv_local_host.exe
clicker=$top/build/windows/tests/kv_dialog_clicker.exe

source "$top/tests/testenv.sh"
te_need_root
te_init

id=$$
A=kvfA$id B=kvfB$id R=kvfR$id
net=10.204.$((id % 200 + 20))
work=$te_work
te_lan $R "$net" $A $B
te_display
export DISPLAY=$te_display
# The prefixes of two_computers.sh's computers (kvA, kvB): the scripts run one after the other,
# and a prefix is some 700 MB.
prefix_of() { local n=${1%%[0-9]*}; echo "$top/build/wine-ns/${n/kvf/kv}"; }
for n in $A $B; do te_prefix "$(prefix_of "$n")" "$n"; done

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
run_in() {  # ns dir program args...
  local ns=$1 dir=$2 prog=$3
  shift 3
  WINEPREFIX="$(prefix_of "$ns")" ip netns exec "$ns" \
    wine cmd /c "set LOCALAPPDATA=$(winpath "$dir")&& $(winpath "$prog") $*"
}
start_host() {  # ns dir
  mkdir -p "$work/$2/dl"
  te_host "$2" 0 run_in "$1" "$work/$2" "$host" --windows-desk --files "$(winpath "$work/$2/dl")"
}
start_host $A tech
start_host $B assisted
te_host_wait tech 30
te_host_wait assisted 30

pl() { printf '%s\n' "$3" | run_in "$1" "$work/$2" "$exe" --pair-local 2>/dev/null | tr -d '\r'; }
answer() { run_in "$1" "$work/$2" "$clicker" transfer "$3" 30 </dev/null 2>/dev/null | tr -d '\r'; }
fails=0
check() {  # description actual expected
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi
}
status_after() {  # ns dir: TRANSFER_STATUS once nothing is under way
  local s
  for _ in $(seq 1 150); do
    s=$(pl "$1" "$2" TRANSFER_STATUS)
    case "$s" in PENDING | SENDING* | RECEIVING*) sleep 0.2 ;; *) echo "$s"; return ;; esac
  done
  echo "$s"
}
wait_receiving() {  # ns dir
  for _ in $(seq 1 150); do
    case "$(pl "$1" "$2" TRANSFER_STATUS)" in RECEIVING*) return 0 ;; esac
    sleep 0.1
  done
  return 1
}
left_in() { ls -A "$work/$1/dl/Kestrovaline" 2>/dev/null | grep -c '\.part' || true; }
connect() {
  local invite
  invite=$(pl $B assisted DIRECT)
  check "join" "$(pl $A tech "JOIN $invite")" "CONNECTING"
  local up="Diretto · sessione cifrata di 15 minuti"
  for _ in $(seq 1 100); do
    [ "$(pl $A tech SCREEN_STATUS)" = "$up" ] && [ "$(pl $B assisted SCREEN_STATUS)" = "$up" ] && return 0
    sleep 0.1
  done
  echo "not ok - no session"; exit 1
}
connect

# Technician to assisted, Yes: the same bytes under the offered name, marked.
head -c 300000 /dev/urandom >"$work/tech/report.bin"
check "offer" "$(pl $A tech "SEND_FILE $(winpath "$work/tech/report.bin")")" "PENDING"
question=$(answer $B assisted yes)
case "$question" in *"Nome: «report.bin»"*"Dimensione: 300000 byte"*) echo "ok - the question names the file and its size" ;;
  *) echo "not ok - question: $question"; fails=$((fails + 1)) ;; esac
check "sender: saved" "$(status_after $A tech)" "SAVED"
check "receiver: saved where" "$(status_after $B assisted)" "SAVED $(winpath "$work/assisted/dl")\\Kestrovaline\\report.bin"
cmp -s "$work/tech/report.bin" "$work/assisted/dl/Kestrovaline/report.bin" && echo "ok - the same bytes" || { echo "not ok - bytes differ"; fails=$((fails + 1)); }
check "the mark" "$(tr -d '\r' <"$work/assisted/dl/Kestrovaline/report.bin:Zone.Identifier" | tr '\n' ' ')" "[ZoneTransfer] ZoneId=3 "

# The same again, No: nothing new.
pl $A tech "SEND_FILE $(winpath "$work/tech/report.bin")" >/dev/null
answer $B assisted no >/dev/null
check "No" "$(status_after $A tech)" "DENIED"
check "nothing new after No" "$(ls "$work/assisted/dl/Kestrovaline" | grep -vc ':')" "1"

# Assisted to technician, Yes; the name that hides its extension is shown escaped.
printf 'log' >"$work/assisted/app$(printf '\u202e')gol.exe"
pl $B assisted "SEND_FILE $(winpath "$work/assisted/app$(printf '\u202e')gol.exe")" >/dev/null
question=$(answer $A tech yes)
case "$question" in *'«app\u{202e}gol.exe»'*"Attenzione: è un programma."*) echo "ok - a hidden extension is shown escaped, a program named" ;;
  *) echo "not ok - question: $question"; fails=$((fails + 1)) ;; esac
check "the other way" "$(status_after $A tech)" "SAVED $(winpath "$work/tech/dl")\\Kestrovaline\\appgol.exe"

# A text.
pl $A tech "SEND_TEXT ipconfig /all" >/dev/null
question=$(answer $B assisted yes)
case "$question" in *"«ipconfig /all»"*) echo "ok - the text is in its question" ;; *) echo "not ok - question: $question"; fails=$((fails + 1)) ;; esac
check "text taken" "$(status_after $A tech)" "SAVED"

# A link in the receiving folder's place (a Unix one: Wine 8 makes no Windows link, and follows
# this one whatever the program asks): refused, nothing written to where it points.
mv "$work/assisted/dl/Kestrovaline" "$work/assisted/dl/kept"
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$work/assisted/dl/Kestrovaline"
pl $A tech "SEND_FILE $(winpath "$work/tech/report.bin")" >/dev/null
answer $B assisted yes >/dev/null
check "a link in the folder's place: unavailable" "$(status_after $A tech)" "UNAVAILABLE"
check "nothing written through the link" "$(ls -A "$work/elsewhere" | wc -l)" "0"
rm "$work/assisted/dl/Kestrovaline"
mv "$work/assisted/dl/kept" "$work/assisted/dl/Kestrovaline"

# Busy on both sides while a remote desktop in control is open: no question can be answered by
# injected input.
check "CONTROL" "$(pl $A tech CONTROL)" "PENDING"
run_in $B "$work/assisted" "$clicker" remote yes 30 </dev/null >/dev/null 2>&1 || true
for _ in $(seq 1 100); do
  case "$(pl $A tech SCREEN_STATUS)" in "Desktop remoto · controllo"*) break ;; esac
  sleep 0.1
done
check "busy in control (technician)" "$(pl $A tech "SEND_FILE $(winpath "$work/tech/report.bin")")" "BUSY"
check "busy in control (assisted)" "$(pl $B assisted "SEND_TEXT hello")" "BUSY"
pl $A tech END_SCREEN >/dev/null
for _ in $(seq 1 100); do
  [ "$(pl $A tech SCREEN_STATUS)" = "Diretto · sessione cifrata di 15 minuti" ] && break
  sleep 0.1
done
check "a text again once the desktop closed" "$(pl $A tech "SEND_TEXT hello")" "PENDING"
answer $B assisted no >/dev/null
check "answered No" "$(status_after $A tech)" "DENIED"

# Cancelled by each side, cut by the session's end and by a link cut: nothing partial is left.
head -c 400000000 /dev/zero >"$work/tech/big.bin"
big=$(winpath "$work/tech/big.bin")
for how in receiver sender stop cut; do
  check "offer ($how)" "$(pl $A tech "SEND_FILE $big")" "PENDING"
  answer $B assisted yes >/dev/null
  wait_receiving $B assisted || echo "# $how: not seen receiving"
  case $how in
    receiver) pl $B assisted CANCEL_TRANSFER >/dev/null
      check "cancelled by the receiver" "$(status_after $A tech)" "CANCELLED" ;;
    sender) pl $A tech CANCEL_TRANSFER >/dev/null
      check "cancelled by the sender" "$(status_after $B assisted)" "CANCELLED" ;;
    stop) pl $A tech STOP >/dev/null
      check "cut by the session's end" "$(status_after $B assisted)" "FAILED SESSION_ENDED" ;;
    cut) ip -n $R link set "${te_lan_veth[$A]}" down
      check "cut by the link" "$(status_after $B assisted)" "FAILED SESSION_ENDED"
      ip -n $R link set "${te_lan_veth[$A]}" up ;;
  esac
  check "nothing partial ($how)" "$(left_in assisted)" "0"
  check "nothing named ($how)" "$(ls "$work/assisted/dl/Kestrovaline" | grep -c big || true)" "0"
  if [ $how = stop ] || [ $how = cut ]; then
    pl $A tech STOP >/dev/null; pl $B assisted STOP >/dev/null
    sleep 1
    connect
  fi
done

[ "$fails" -eq 0 ] && echo "two computers, files: all passed" || { echo "two computers, files: $fails failed"; exit 1; }
