#!/usr/bin/env bash
# Two computers and a relay, each a network namespace of its own on one bridge: the technician's
# and the assisted computer run the real session controller (the local-control host) and are
# driven with the real `--pair-local` forwarder, over a direct invite and over the relay. Then the
# forwarder is shown to refuse a session file that names another computer, without sending a
# packet there. Under Wine the assisted computer also answers with the real Win32 desk: the
# technician's MCP peer server asks for a summary and the power state, a driver reads and answers
# the real question boxes, and the answers come back as results. A third session leaves a
# summary request unanswered until it expires (the hosts' clocks moved on by their input) and the
# late answer is not sent. Both journals are read back. Only addresses of these namespaces are
# used.
#
# KV_RUNNER=wine runs the Windows program and host under Wine. Wine creates sockets in its
# wineserver, so each computer gets a prefix of its own whose wineserver is started inside that
# computer's namespace; LOCALAPPDATA is set inside Wine. Anything else runs the native build.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=$top/build/native
relay=$bin/relay/kestrovaline-relay
runner=${KV_RUNNER:-native}
if [ "$runner" = wine ]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  exe=$top/build/windows/kestrovaline.exe
  host=$top/build/windows/tests/kv_local_host.exe
else
  exe=$bin/kestrovaline
  host=$bin/tests/kv_local_host
fi
# Runs a program of ours in a namespace with its own LOCALAPPDATA: run_in NS DIR PROGRAM ARGS...
run_in() {
  local ns=$1 dir=$2 prog=$3
  shift 3
  if [ "$runner" = wine ]; then
    local wdir="Z:${dir//\//\\}" wprog="Z:${prog//\//\\}"
    WINEPREFIX="$top/build/wine-ns/${ns%%[0-9]*}" ip netns exec "$ns" wine cmd /c "set LOCALAPPDATA=$wdir&& $wprog $*"
  else
    LOCALAPPDATA="$dir" ip netns exec "$ns" "$prog" "$@"
  fi
}
# run_in for a program that reads all its input, answers and ends. Under Wine a launch can fail
# before the program runs at all: cmd prints "Can't recognize '<command line>' as an internal or
# external command" both when the file is missing and when CreateProcess fails, and the program's
# answer is then empty. Such a launch is reported as what it is, never taken for an answer, and
# made again (three launches at most); after three failed launches the answer is LAUNCH_FAILED.
launch_failures=0
run_once_in() {
  local input err attempt rc
  input=$(mktemp -p "$work") err=$(mktemp -p "$work")
  cat >"$input"
  for attempt in 1 2 3; do
    rc=0
    run_in "$@" <"$input" 2>"$err" || rc=$?
    if [ "$runner" = wine ] && grep -q "as an internal or external command" "$err"; then
      echo "# launch $attempt of $(basename "$3") $4 failed before the program ran: $(tr -d '\r' <"$err" | head -n 1)" >&2
      launch_failures=$((launch_failures + 1))
      continue
    fi
    cat "$err" >&2
    rm -f "$input" "$err"
    return "$rc"
  done
  rm -f "$input" "$err"
  echo LAUNCH_FAILED
  return 1
}

source "$top/tests/testenv.sh"
te_need_root
te_init

id=$$
A=kvA$id B=kvB$id R=kvR$id N=kvN$id
net=10.203.$((id % 200 + 20))
work=$te_work
te_lan $R "$net" $A $B
te_ns $N
if [ "$runner" = wine ]; then
  # A display of its own for the question boxes: one inherited from the caller can be taken over
  # by an earlier script's X server that found its number free.
  te_display
  export DISPLAY=$te_display
  for n in $A $B $N; do te_prefix "$top/build/wine-ns/${n%%[0-9]*}" "$n"; done
fi
te_bg ip netns exec $R "$relay" --listen "$net.3:44487" >"$work/relay.out" 2>&1

start_host() {  # ns dir [host options]: started side by side, waited for below
  local ns=$1 dir=$2
  shift 2
  mkdir -p "$work/$dir"
  te_host "$dir" 0 run_in "$ns" "$work/$dir" "$host" --relay "$net.3:44487" "$@"
}
start_host $A tech
# Under Wine the assisted computer answers with the real Win32 desk: sample and message boxes.
# Natively its person is away: a question waits for an "ANSWER" line on the host's input.
if [ "$runner" = wine ]; then start_host $B assisted --windows-desk; else start_host $B assisted --away-desk; fi
start_host $N isolated
for dir in tech assisted isolated; do te_host_wait $dir 15; done

pl() {  # ns dir command -> reply
  printf '%s\n' "$3" | run_once_in "$1" "$work/$2" "$exe" --pair-local
}
wait_status() {  # ns dir text
  for _ in $(seq 1 100); do
    [ "$(pl "$1" "$2" SCREEN_STATUS)" = "$3" ] && return 0
    sleep 0.1
  done
  echo "status of $2 is '$(pl "$1" "$2" SCREEN_STATUS)', expected '$3'" >&2
  return 1
}
fails=0
check() {  # description actual expected
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi
}

# Direct: the assisted computer makes the invite, the technician joins it.
invite=$(pl $B assisted DIRECT)
direct_invite=$invite
case "$invite" in KV1-$net.2:*) echo "ok - direct invite names the assisted computer's address" ;;
  *) echo "not ok - direct invite: $invite (stopping before any connection)"; exit 1 ;; esac
check "second DIRECT while waiting" "$(pl $B assisted DIRECT)" "BUSY"
check "join" "$(pl $A tech "JOIN $invite")" "CONNECTING"
wait_status $A tech "Diretto · sessione cifrata di 15 minuti" && wait_status $B assisted "Diretto · sessione cifrata di 15 minuti" \
  && echo "ok - direct session connected on both computers" || fails=$((fails + 1))
check "STOP" "$(pl $A tech STOP)" "CLOSED"
wait_status $B assisted "Collegamento chiuso" && echo "ok - the other computer sees the link closed" || fails=$((fails + 1))
pl $B assisted STOP >/dev/null

# Relay: the technician makes the invite this time.
invite=$(pl $A tech INVITE)
case "$invite" in KV2-*) echo "ok - relay invite" ;; *) echo "not ok - relay invite: $invite"; fails=$((fails + 1)) ;; esac
check "join over the relay" "$(pl $B assisted "JOIN $invite")" "CONNECTING"
wait_status $A tech "Relay principale · sessione cifrata di 15 minuti" \
  && wait_status $B assisted "Relay principale · sessione cifrata di 15 minuti" \
  && echo "ok - relay session connected on both computers" || fails=$((fails + 1))
# The technician's assistant asks through the MCP peer server.
tool() {  # tool name -> "isError text" of its result
  printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\"}}" |
    run_once_in $A "$work/tech" "$exe" --peer-mcp | tail -n 1 |
    sed -E 's/.*"isError":(true|false),"content":\[\{"type":"text","text":"(.*)"\}\]\}\}$/\1 \2/'
}
if [ "$runner" = wine ]; then
  # The person at the assisted computer reads the real question box and answers it; the answer
  # comes back as the result.
  result_after_answer() {
    local r
    for _ in $(seq 1 60); do
      r=$(tool peer_result)
      [ "$r" != "false PENDING" ] && { echo "$r"; return; }
      sleep 0.5
    done
    echo "$r"
  }
  clicker=$top/build/windows/tests/kv_dialog_clicker.exe
  check "peer_summary asks" "$(tool peer_summary)" "false PENDING"
  question=$(run_once_in $B "$work/assisted" "$clicker" remote yes 30 </dev/null | tr -d '\r')
  check "the summary question the user saw" "$(printf '%s' "$question" | head -n 3 | sed '3s/ build .*/ build/')" \
    "$(printf 'Condividere questo riepilogo con il computer abbinato?\n\nKestrovaline 1.5.0 | Windows build')"
  check "six summary lines under the question" "$(printf '%s\n' "$question" | tail -n +3 | wc -l)" "6"
  summary=$(result_after_answer)
  case "$summary" in
    "false Windows "*" CPU · "*" · RAM libera "*" MiB · disco libero "*" MiB · avvio "*" min · stampa "*)
      echo "ok - the technician reads the authorised summary: ${summary#false }" ;;
    *) echo "not ok - summary result: $summary"; fails=$((fails + 1)) ;;
  esac
  check "peer_power asks" "$(tool peer_power)" "false PENDING"
  question=$(run_once_in $B "$work/assisted" "$clicker" remote no 30 </dev/null | tr -d '\r')
  check "the power question (Wine reports mains, no battery)" "$question" \
    "Condividere con il computer abbinato lo stato energetico? Alimentazione di rete, batteria assente."
  check "a refusal comes back" "$(result_after_answer)" "true DENIED"
  # The spooler of a fresh Wine session is stopped: Yes starts it elevated through sc.exe.
  check "peer_print_start asks" "$(tool peer_print_start)" "false PENDING"
  question=$(run_once_in $B "$work/assisted" "$clicker" remote yes 30 </dev/null | tr -d '\r')
  check "the print question" "$question" "Verificare il servizio di stampa Windows e avviarlo solo se fermo? Potrebbero ripartire lavori in attesa. Windows può chiedere autorizzazione."
  check "the spooler was started" "$(result_after_answer)" "false PRINT_STARTED"
  check "peer_print_start again" "$(tool peer_print_start)" "false PENDING"
  run_once_in $B "$work/assisted" "$clicker" remote yes 30 </dev/null >/dev/null
  check "now it was already running" "$(result_after_answer)" "false ALREADY_RUNNING"
fi
check "STOP over the relay" "$(pl $B assisted STOP)" "CLOSED"
wait_status $A tech "Collegamento chiuso" && echo "ok - relay session closed on the other side" || fails=$((fails + 1))

# A request left to expire: nobody answers the summary question. Both hosts' clocks are moved on
# in steps of 10 s, each followed by both computers' keep-alives (so the link stays inside its
# silence limit), until the technician's wait for the answer runs out after 304 s. The person
# answers Yes only then, too late: nothing is sent.
expiry_invite=$(pl $B assisted DIRECT)
check "join for the request left to expire" "$(pl $A tech "JOIN $expiry_invite")" "CONNECTING"
wait_status $A tech "Diretto · sessione cifrata di 15 minuti" && wait_status $B assisted "Diretto · sessione cifrata di 15 minuti" \
  && echo "ok - third session connected" || fails=$((fails + 1))
check "a summary nobody answers" "$(tool peer_summary)" "false PENDING"
asked() { grep -q "sessione 3 · Richiesta ricevuta" "$work/assisted/Kestrovaline/diario.txt"; }
te_wait "the question on the assisted computer" 10 asked || fails=$((fails + 1))
expired() { grep -q "sessione 3 · Fine della sessione" "$work/tech/Kestrovaline/diario.txt"; }
# A step waits until both hosts have taken the one before: a host that fell behind would let the
# other's clock run past the silence limit.
step=0
moved() { [ "$(grep -c '^LATER' "$work/tech.out")" -ge $step ] && [ "$(grep -c '^LATER' "$work/assisted.out")" -ge $step ]; }
for _ in $(seq 1 40); do
  expired && break
  step=$((step + 1))
  te_host_send tech "LATER 10"
  te_host_send assisted "LATER 10"
  te_wait "both clocks moved on by step $step" 5 moved || break
  sleep 0.3
done
wait_status $A tech "Timeout · verifica l’esito sul dispositivo" && echo "ok - the technician's wait ran out" || fails=$((fails + 1))
if [ "$runner" = wine ]; then
  check "the question still open after the expiry" \
    "$(run_once_in $B "$work/assisted" "$clicker" remote yes 30 </dev/null | tr -d '\r' | head -n 1)" \
    "Condividere questo riepilogo con il computer abbinato?"
else
  te_host_send assisted "ANSWER yes"
fi
answered() { grep -q "sessione 3 · Risposta non inviata" "$work/assisted/Kestrovaline/diario.txt"; }
te_wait "the late answer on the assisted computer" 10 answered || fails=$((fails + 1))
pl $B assisted STOP >/dev/null

# Both journals, read back from where the program keeps them: exactly these lines in this order,
# each with its local time; never an invite, its key or the summary.
journal_texts() {  # dir -> the journal's lines without their time ("NO TIME: line" when one lacks it)
  local f="$work/$1/Kestrovaline/diario.txt"
  [ -f "$f" ] || { echo "NO JOURNAL"; return; }
  sed -E -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2} · //;t' -e 's/^/NO TIME: /' "$f" |
    sed -E -e "s/($net\.[12]):[0-9]+/\1:P/g" -e 's/(stampa · )[0-9]+ byte/\1N byte/' -e 's/durata [0-9]+ (min [0-9]+ )?s$/durata N/' \
      -e 's/riferimento [0-9a-f]{4}-[0-9a-f]{4}$/riferimento R/'
}
references() {  # dir -> the session references of its journal, in order
  grep -oE 'riferimento [0-9a-f]{4}-[0-9a-f]{4}$' "$work/$1/Kestrovaline/diario.txt" | tr '\n' ' '
}
[ "$(head -c 3 "$work/tech/Kestrovaline/diario.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] && echo "ok - the journal begins with a byte-order mark" \
  || { echo "not ok - the journal lacks its byte-order mark"; fails=$((fails + 1)); }
check "both computers print the same session references" "$(references tech)" "$(references assisted)"
[ "$(references tech | wc -w)" -eq 6 ] || { echo "not ok - three references expected: $(references tech)"; fails=$((fails + 1)); }
requests_sent='' requests_received=''
parts="versione di Windows, processori, carico, memoria, disco, tempo dall’avvio, stampa"
if [ "$runner" = wine ]; then
  requests_sent="sessione 2 · Richiesta inviata · riepilogo del sistema
sessione 2 · Risposta ricevuta · riepilogo del sistema: sì · $parts · N byte
sessione 2 · Richiesta inviata · stato di alimentazione
sessione 2 · Risposta ricevuta · stato di alimentazione: no
sessione 2 · Richiesta inviata · avvio dello spooler di stampa
sessione 2 · Risposta ricevuta · avvio dello spooler di stampa: sì · spooler avviato · 13 byte
sessione 2 · Richiesta inviata · avvio dello spooler di stampa
sessione 2 · Risposta ricevuta · avvio dello spooler di stampa: sì · spooler già attivo · 15 byte
"
  requests_received="sessione 2 · Richiesta ricevuta · riepilogo del sistema
sessione 2 · Risposta inviata · riepilogo del sistema: sì · $parts · N byte
sessione 2 · Richiesta ricevuta · stato di alimentazione
sessione 2 · Risposta inviata · stato di alimentazione: no
sessione 2 · Richiesta ricevuta · avvio dello spooler di stampa
sessione 2 · Risposta inviata · avvio dello spooler di stampa: sì · spooler avviato · 13 byte
sessione 2 · Richiesta ricevuta · avvio dello spooler di stampa
sessione 2 · Risposta inviata · avvio dello spooler di stampa: sì · spooler già attivo · 15 byte
"
fi
check "the technician's journal" "$(journal_texts tech)" "sessione 1 · Collegamento a un invito ricevuto · diretto verso $net.2:P
sessione 1 · Sessione aperta · diretta con $net.2:P · riferimento R
sessione 1 · Fine della sessione · chiusa da te · durata N
sessione 2 · Invito creato · via relay · valido 3 minuti
sessione 2 · Sessione aperta · via relay $net.3:44487 · riferimento R
${requests_sent}sessione 2 · Fine della sessione · chiusa dall’altro computer · durata N
sessione 3 · Collegamento a un invito ricevuto · diretto verso $net.2:P
sessione 3 · Sessione aperta · diretta con $net.2:P · riferimento R
sessione 3 · Richiesta inviata · riepilogo del sistema
sessione 3 · Nessuna risposta · riepilogo del sistema: scaduta
sessione 3 · Fine della sessione · nessuna risposta alla richiesta in 5 minuti · durata N"
check "the assisted computer's journal" "$(journal_texts assisted)" "sessione 1 · Invito creato · diretto · valido 3 minuti
sessione 1 · Sessione aperta · diretta con $net.1:P · riferimento R
sessione 1 · Fine della sessione · chiusa dall’altro computer · durata N
sessione 2 · Collegamento a un invito ricevuto · via relay $net.3:44487
sessione 2 · Sessione aperta · via relay $net.3:44487 · riferimento R
${requests_received}sessione 2 · Fine della sessione · chiusa da te · durata N
sessione 3 · Invito creato · diretto · valido 3 minuti
sessione 3 · Sessione aperta · diretta con $net.1:P · riferimento R
sessione 3 · Richiesta ricevuta · riepilogo del sistema
sessione 3 · Fine della sessione · chiusa dall’altro computer · durata N
sessione 3 · Risposta non inviata · riepilogo del sistema: scaduta (la sessione è finita)"
for dir in tech assisted; do
  for secret in "$direct_invite" "$invite" "${invite##*-}" "$expiry_invite" "${expiry_invite##*-}" ${summary:+"${summary#false }"}; do
    if grep -qF -- "$secret" "$work/$dir/Kestrovaline/diario.txt"; then
      echo "not ok - the $dir journal holds an invite, a key or the summary"; fails=$((fails + 1))
    fi
  done
done

# A program killed during a session (natively; a crash or a power cut alike): its next start ends
# that session with a cut-off line saying when it was last heard of, and numbers the next one on.
if [ "$runner" = native ]; then
  kill_invite=$(pl $B assisted DIRECT)
  check "join before the kill" "$(pl $A tech "JOIN $kill_invite")" "CONNECTING"
  wait_status $A tech "Diretto · sessione cifrata di 15 minuti" || fails=$((fails + 1))
  wait_status $B assisted "Diretto · sessione cifrata di 15 minuti" || fails=$((fails + 1))
  last_line=$(tail -n 1 "$work/assisted/Kestrovaline/diario.txt")
  # The host itself: run_in's child (ip netns exec runs it in its own place).
  host_pid=$(pgrep -P "${te_host_pid[assisted]}" | head -n 1)
  [ -n "$host_pid" ] && kill -KILL "$host_pid"
  wait "${te_host_pid[assisted]}" 2>/dev/null || true
  te_host_close assisted
  start_host $B assisted --away-desk
  te_host_wait assisted 15
  check "the killed session's cut-off line" "$(journal_texts assisted | grep '^sessione 4 · Fine')" \
    "sessione 4 · Fine della sessione · interrotta: il programma si è fermato senza chiuderla (arresto forzato, blocco o mancanza di corrente) · ultima riga scritta ${last_line%% · *}"
  case "$last_line" in *"sessione 4 · Sessione aperta"*) echo "ok - the last line before the kill was the session's opening" ;;
    *) echo "not ok - the last line before the kill: $last_line"; fails=$((fails + 1)) ;; esac
  pl $B assisted DIRECT >/dev/null
  check "numbers go on after the restart" "$(journal_texts assisted | tail -n 1)" "sessione 5 · Invito creato · diretto · valido 3 minuti"
  pl $B assisted STOP >/dev/null
  wait_status $A tech "Collegamento chiuso" || fails=$((fails + 1))
fi

# A computer without an IPv4 default route cannot offer a direct invite, and listens on nothing new.
reply=$(pl $N isolated DIRECT)
check "DIRECT without a route" "$reply" "NO_ROUTE"
check "listeners without a route (local control only)" \
  "$(ip netns exec $N ss -Htln | awk '{print $4}' | sed 's/:[0-9]*$//' | sort -u | tr '\n' ' ')" "127.0.0.1 "
check "still idle after NO_ROUTE" "$(pl $N isolated SCREEN_STATUS)" ""

# A session file naming another computer: nothing may be sent there. B listens and counts.
cat >"$work/listen.py" <<'PY'
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 50000)); s.listen(8); s.settimeout(0.2)
open(sys.argv[2], "w").write("listening\n")
seen, end = 0, time.time() + float(sys.argv[3])
while time.time() < end:
    try:
        c, _ = s.accept(); seen += 1; c.close()
    except socket.timeout:
        pass
print(seen)
PY
ip netns exec $B python3 "$work/listen.py" "$net.2" "$work/listening" 4 >"$work/seen" &
lp=$!
for _ in $(seq 1 50); do [ -e "$work/listening" ] && break; sleep 0.1; done
# The listener is reachable: a probe from A counts as one connection.
ip netns exec $A python3 -c "import socket; socket.create_connection(('$net.2', 50000), 2).close()"
mkdir -p "$work/foreign/Kestrovaline"
printf 'KV1-%s:50000-%s' "$net.2" "$(printf '%064d' 0)" >"$work/foreign/Kestrovaline/local-v1.session"
check "foreign session file" "$(printf 'STOP\n' | run_once_in $A "$work/foreign" "$exe" --pair-local)" "OFFLINE"
wait $lp
check "connections the foreign address saw (the probe only)" "$(cat "$work/seen")" "1"

for dir in tech assisted isolated; do te_host_close $dir; done
grep -q "room" "$work/relay.out" && grep -E "[0-9a-f]{32}" "$work/relay.out" && { echo "not ok - relay printed a room"; fails=$((fails + 1)); }
[ "$launch_failures" -eq 0 ] || echo "# $launch_failures launches failed before the program ran and were made again"
echo "two_computers ($runner): $fails failed"
[ "$fails" -eq 0 ]
