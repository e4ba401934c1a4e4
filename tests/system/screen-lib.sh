# Sourced by the remote-desktop scripts (two_computers_screen.sh, tools/bench-screen.sh): two
# computers A (technician) and B (assisted) and a relay namespace R on one bridge, each computer
# with a Wine prefix whose wineserver lives in its namespace and an Xvfb display of its own.
# Only addresses of these namespaces are used. Needs root and iproute2.
#   screen_setup          namespaces, displays, prefixes, the relay on $net.3:44487
#   screen_host NS ARGS   the local-control host with the Win32 desk on computer NS (background)
#   screen_host_stop NS   ends it by closing its standard input
#   run_in NS PROG ARGS   a program of ours on computer NS, LOCALAPPDATA inside its work folder
#   pl NS COMMAND         one `--pair-local` command on NS; prints the reply
#   wait_status NS REGEX  waits until NS's SCREEN_STATUS matches the whole extended regex
#   screen_app NS         the whole program (kestrovaline.exe with its panel) on NS instead of a host
#   screen_links          each computer's link to the bridge through an emulated wire (below)
#   screen_link_set MS BYTES_PER_S   one-way delay between the computers and the rate of each link
source "$top/tests/testenv.sh"
te_init
exe=${KV_SCREEN_EXE:-$top/build/windows/kestrovaline.exe}  # another build of it, to compare
host=$top/build/windows/tests/kv_local_host.exe
clicker=$top/build/windows/tests/kv_dialog_clicker.exe
driver=$top/build/windows/tests/kv_screen_driver.exe
relay=$top/build/native/relay/kestrovaline-relay

id=$$
A=kvsA$id B=kvsB$id R=kvsR$id
net=10.204.$((id % 200 + 20))
work=$te_work
pids=()  # the caller's own background programs, ended at exit
te_at_exit 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done'
# The link emulation's daemons, by the PIDs they wrote.
te_at_exit 'for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done'
declare -A display host_pid

# The prefixes of two_computers.sh's computers (kvA, kvB): the scripts run one after the other,
# and a prefix is some 700 MB.
prefix_of() {
  local n=${1%%[0-9]*}
  echo "$top/build/wine-ns/${n/kvs/kv}"
}
run_in() {
  local ns=$1 prog=$2
  shift 2
  local wdir="Z:${work//\//\\}\\$ns" wprog="Z:${prog//\//\\}"
  DISPLAY=":${display[$ns]}" WINEPREFIX="$(prefix_of "$ns")" ip netns exec "$ns" \
    wine cmd /c "set LOCALAPPDATA=$wdir&& $wprog $*"
}
screen_setup() {
  te_need_root
  local ns
  te_lan $R "$net" $A $B
  for ns in $A $B; do
    mkdir -p "$work/$ns"
    te_display "${KV_SCREEN_SIZE:-1280x800}"
    display[$ns]=${te_display#:}
    DISPLAY=$te_display te_prefix "$(prefix_of "$ns")" "$ns"
  done
  te_bg ip netns exec $R "$relay" --listen "$net.3:44487" >"$work/relay.out" 2>&1
  te_wait --log "$work/relay.out" --alive "$te_pid" "the relay to listen on $net.3:44487" 5 \
    eval 'ip netns exec $R ss -Htln | grep -q "$net.3:44487"'
}

screen_host() {  # ns [host options]; its standard input is $work/NS.in, held open until the end
  local ns=$1
  shift
  te_host "$ns" 15 run_in "$ns" "$host" --windows-desk "$@"
}

screen_host_stop() { te_host_stop "$1" || true; }

pl() { printf '%s\n' "$2" | run_in "$1" "$exe" --pair-local | tr -d '\r'; }
wait_status() {
  local s
  for _ in $(seq 1 150); do
    s=$(pl "$1" SCREEN_STATUS)
    [[ "$s" =~ ^$2$ ]] && return 0
    sleep 0.2
  done
  echo "status of $1 is '$s', expected /$2/" >&2
  return 1
}

screen_app() {  # ns; the program's panel and local control, until the end of the script
  local ns=$1
  # The wait below must see this program's session file, not one a host before it left.
  rm -f "$work/$ns/Kestrovaline/local-v1.session"
  run_in "$ns" "$exe" >"$work/$ns.app.out" 2>&1 &
  host_pid[$ns]=$!
  pids+=($!)
  te_wait --log "$work/$ns.app.out" --alive "${host_pid[$ns]}" "the session file of the program on $ns" 15 \
    test -f "$work/$ns/Kestrovaline/local-v1.session"
}

# The Unix process of the program on NS (under Wine: the process of kestrovaline.exe itself, not
# the cmd.exe that started it nor a `--pair-local` call).
app_pid() {
  local p
  for p in $(ip netns pids "$1"); do
    if [ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -c .)" = 1 ] &&
      tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qF "$(basename "$exe")"; then
      echo "$p"
      return
    fi
  done
}

# Each computer's veth end in R moves to a bridge of its own, joined to the shared bridge through a
# tap pair: Debian's vde_switch on one tap, wirefilter between it and the other (the kernel path;
# never dpipe, which damages packets). Both filters are daemons with a management socket, so that
# the link changes without a new session. Needs vde2.
screen_links() {
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    { echo "$(basename "$0"): needs vde_switch and wirefilter (vde2)" >&2; exit 1; }
  local i end
  for i in 1 2; do
    ip -n $R link add "kbr$i" type bridge
    ip -n $R link set "kbr$i" up
    [ "$i" = 1 ] && end=${te_lan_veth[$A]} || end=${te_lan_veth[$B]}
    ip -n $R link set "$end" nomaster
    ip -n $R link set "$end" master "kbr$i" up
    ip -n $R tuntap add "kta$i" mode tap
    ip -n $R tuntap add "ktb$i" mode tap
    ip -n $R link set "kta$i" master "kbr$i" up
    ip -n $R link set "ktb$i" master br0 up
    ip netns exec $R vde_switch --daemon --hub --tap "kta$i" --sock "$work/vde$i" --pidfile "$work/vde$i.pid" \
      </dev/null >"$work/vde$i.log" 2>&1
    for _ in $(seq 1 50); do [ -S "$work/vde$i/ctl" ] && break; sleep 0.1; done
    ip netns exec $R wirefilter --daemon --pidfile "$work/wire$i.pid" -M "$work/wire$i.mgmt" \
      -v "$work/vde$i:tap://ktb$i" </dev/null >"$work/wire$i.log" 2>&1
    for _ in $(seq 1 50); do [ -S "$work/wire$i.mgmt" ] && break; sleep 0.1; done
  done
}

# Each filter holds half of the one-way delay (a frame passes both on its way); each has the rate.
screen_link_set() {  # ms bytes_per_s
  local i d
  for i in 1 2; do
    d=$(($1 / 2 + (i == 1 ? $1 % 2 : 0)))
    python3 - "$work/wire$i.mgmt" "delay $d" "bandwidth $2" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(2)
seen = b""
for cmd in sys.argv[2:]:
    s.sendall(cmd.encode() + b"\n")
    while b"1000 Success" not in seen:
        got = s.recv(4096)
        if not got:
            sys.exit("wirefilter closed its management socket")
        seen += got
    seen = b""
PY
  done
}
