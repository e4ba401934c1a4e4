# Sourced by the fault and soak scripts: two computers A (technician) and B (assisted) and a relay
# namespace R on one bridge, each computer running the local-control host (the real session
# controller) driven with `--pair-local`. KV_RUNNER=wine runs the Windows program and host under
# Wine, each computer with a prefix of its own whose wineserver lives in its namespace (and, with
# an Xvfb display each). Only addresses of these namespaces are used.
#   pair_setup             namespaces, prefixes, the relay on $net.3:44487, both hosts
#   host_start NS / host_kill NS SIGNAL / host_stop NS
#   stats NS               "pid threads handles memory_kib node_threads heap_kib" of NS's host
#   listeners NS           the addresses NS listens on, sorted
#   pl NS COMMAND          one `--pair-local` command on NS; prints the reply
#   wait_status NS REGEX [TENTHS]  waits until NS's SCREEN_STATUS matches the whole regex
#   connect ROUTE          relay or direct: invite, join, both connected
#   relay_start / relay_kill
top=${top:?}
source "$top/tests/testenv.sh"
te_init
bin=$top/build/native
relay=$bin/relay/kestrovaline-relay
runner=${KV_RUNNER:-native}
if [ "$runner" = wine ]; then
  exe=$top/build/windows/kestrovaline.exe
  host=$top/build/windows/tests/kv_local_host.exe
  clicker=$top/build/windows/tests/kv_dialog_clicker.exe
  driver=$top/build/windows/tests/kv_screen_driver.exe
else
  exe=$bin/kestrovaline
  host=$bin/tests/kv_local_host
fi
text_direct="Diretto · sessione cifrata di 15 minuti"
text_relay="Relay principale · sessione cifrata di 15 minuti"

id=$$
A=kvfA$id B=kvfB$id R=kvfR$id
net=10.205.$((id % 200 + 20))
work=$te_work
relay_pid=
declare -A display host_upid veth

prefix_of() { echo "$top/build/wine-ns/${1%%[0-9]*}"; }
run_in() {  # ns prog args...
  local ns=$1 prog=$2
  shift 2
  if [ "$runner" = wine ]; then
    local wdir="Z:${work//\//\\}\\$ns" wprog="Z:${prog//\//\\}"
    DISPLAY=":${display[$ns]:-0}" WINEPREFIX="$(prefix_of "$ns")" ip netns exec "$ns" \
      wine cmd /c "set LOCALAPPDATA=$wdir&& $wprog $*"
  else
    LOCALAPPDATA="$work/$ns" ip netns exec "$ns" "$prog" "$@"
  fi
}
relay_listens() { ip netns exec $R ss -Htln | grep -q "$net.3:44487"; }
relay_start() {
  te_bg ip netns exec $R "$relay" --listen "$net.3:44487" >>"$work/relay.out" 2>&1
  relay_pid=$te_pid
  te_wait --log "$work/relay.out" --alive "$relay_pid" "the relay to listen on $net.3:44487" 5 relay_listens
}
relay_kill() {
  kill -KILL "$relay_pid"
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
}

host_start() {  # ns [host options]; standard input is a fifo this shell holds open
  local ns=$1
  shift
  if [ "$runner" = wine ]; then set -- --windows-desk "$@"; fi
  te_host "$ns" 15 run_in "$ns" "$host" --relay "$net.3:44487" "$@"
  # The Unix process to signal, found while it still answers.
  if [ "$runner" = wine ]; then host_upid[$ns]=$(wine_unix_pid "$ns"); else host_upid[$ns]=$(stats "$ns" | cut -d' ' -f1); fi
}
stats() {  # ns -> "pid threads handles memory_kib node_threads heap_kib"
  local ns=$1 before
  before=$(grep -c '^STATS' "$work/$ns.out" || true)
  te_host_send "$ns" STATS
  for _ in $(seq 1 100); do
    [ "$(grep -c '^STATS' "$work/$ns.out" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  grep '^STATS' "$work/$ns.out" | tail -n 1 | tr -d '\r' | cut -d' ' -f2-
}
host_close_input() { te_host_close "$1"; }
host_stop() {  # ends NS's host by closing its input
  te_host_stop "$1" || true
}
host_kill() {  # ns signal: the host process itself (under Wine its Unix process)
  local ns=$1 sig=$2 pid=${host_upid[$1]}
  [ -n "$pid" ] || { echo "# no host process on $ns" >&2; return 1; }
  kill "-$sig" "$pid"
  if [ "$sig" = KILL ]; then
    te_host_stop "$ns" || true
  fi
}
# The Unix process of NS's Wine host: the one running kv_local_host.exe in NS's own prefix.
wine_unix_pid() {
  local want p
  want="WINEPREFIX=$(prefix_of "$1")"
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$p/cmdline" | grep -q 'kv_local_host.exe$' || continue
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "$want" && { echo "${p#/proc/}"; return; }
  done
}
host_threads_proc() {  # ns -> thread count of the host as /proc sees it (native only)
  local pid
  pid=$(stats "$1" | cut -d' ' -f1)
  ls "/proc/$pid/task" | wc -l
}
listeners() { ip netns exec "$1" ss -Htln | awk '{print $4}' | sort -u | tr '\n' ' '; }

# The program in a namespace with INPUT on its standard input: ns input args... Wine's cmd now and
# then fails to start the program at all and says "Can't recognize …" (seen about once in a
# thousand launches): that is no answer, and nothing reached the program, so launch again, at most
# three times, and say LAUNCH_FAILED rather than hand back an empty reply. Rarer still (about once
# in 9,000 launches in the soaks) the program starts, reads no line and prints nothing: when the
# host's log shows that no command reached it, that too is a launch to repeat.
run_retried() {
  local ns=$1 input=$2 err out attempt log="$work/$1.out" before
  shift 2
  err=$(mktemp -p "$work")
  for attempt in 1 2 3; do
    if [ "$runner" = wine ]; then before=$(grep -c '^CMD ' "$log" 2>/dev/null || true); fi
    out=$(printf '%s\n' "$input" | run_in "$ns" "$exe" "$@" 2>"$err" | tr -d '\r')
    if [ "$runner" = wine ] && grep -q "as an internal or external command" "$err"; then
      echo "# launch $attempt of $* on $ns failed before the program ran" >&2
      continue
    fi
    if [ "$runner" = wine ] && [ -z "$out" ] && [ -f "$log" ] &&
      [ "$(grep -c '^CMD ' "$log" || true)" = "$before" ]; then
      echo "# launch $attempt of $* on $ns answered nothing and no command reached the host" >&2
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    printf '%s\n' "$out"
    return 0
  done
  rm -f "$err"
  echo LAUNCH_FAILED
}
# One `--pair-local` command: ns command.
pl() { run_retried "$1" "$2" --pair-local; }
wait_status() {  # ns regex [tenths of a second, default 100]
  local s
  for _ in $(seq 1 "$(((${3:-100} + 1) / 2))"); do
    s=$(pl "$1" SCREEN_STATUS)
    [[ "$s" =~ ^($2)$ ]] && return 0
    sleep 0.2
  done
  echo "# status of $1 is '$s', expected /$2/" >&2
  return 1
}
connect() {  # relay | direct
  local invite r
  if [ "$1" = relay ]; then
    invite=$(pl $A INVITE)
    [ "${invite#KV2-}" != "$invite" ] || { echo "# relay invite: $invite" >&2; return 1; }
    r=$(pl $B "JOIN $invite")
    [ "$r" = CONNECTING ] || { echo "# join on $B: '$r'" >&2; return 1; }
    wait_status $A "$text_relay" && wait_status $B "$text_relay"
  else
    invite=$(pl $B DIRECT)
    [ "${invite#KV1-$net.2:}" != "$invite" ] || { echo "# direct invite: $invite" >&2; return 1; }
    r=$(pl $A "JOIN $invite")
    [ "$r" = CONNECTING ] || { echo "# join on $A: '$r'" >&2; return 1; }
    wait_status $A "$text_direct" && wait_status $B "$text_direct"
  fi
}
# A tool call of the technician's MCP peer server: tool NAME -> "isError text" of its result.
tool() {
  run_retried $A '{"jsonrpc":"2.0","id":1,"method":"initialize"}'$'\n'"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\"}}" \
    --peer-mcp | tail -n 1 |
    sed -E 's/.*"isError":(true|false),"content":\[\{"type":"text","text":"(.*)"\}\]\}\}$/\1 \2/'
}
# A CHECK answered by the other computer: the session carries lines both ways.
round_trip() {
  local r
  r=$(tool peer_check)
  [ "$r" = "false PENDING" ] || { echo "# peer_check: $r" >&2; return 1; }
  for _ in $(seq 1 50); do
    r=$(tool peer_result)
    [ "$r" = "false READY Windows 1.0" ] && return 0
    sleep 0.1
  done
  echo "# peer_result: $r" >&2
  return 1
}

pair_setup() {
  te_need_root
  local n prefix
  te_lan $R "$net" $A $B
  for n in $A $B; do
    veth[$n]=${te_lan_veth[$n]}  # the bridge's end: setting it down cuts the computer off, its routes stay
    mkdir -p "$work/$n"
  done
  if [ "$runner" = wine ]; then
    for n in $A $B; do
      # A display each: the question boxes, and with KV_SCREEN=1 the banner and the viewer.
      te_display
      display[$n]=${te_display#:}
      prefix=$(prefix_of "$n")
      DISPLAY=$te_display te_prefix "$prefix" "$n"
    done
  fi
  relay_start
  host_start $A
  host_start $B
}
