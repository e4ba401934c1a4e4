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
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exe=$top/build/windows/kestrovaline.exe
host=$top/build/windows/tests/kv_local_host.exe
clicker=$top/build/windows/tests/kv_dialog_clicker.exe
driver=$top/build/windows/tests/kv_screen_driver.exe
relay=$top/build/native/relay/kestrovaline-relay

id=$$
A=kvsA$id B=kvsB$id R=kvsR$id
net=10.204.$((id % 200 + 20))
work=$(mktemp -d)
pids=()
xvfb=()
declare -A display host_pid hold_pid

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
screen_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  local f
  for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  for n in $A $B; do WINEPREFIX="$(prefix_of "$n")" wineserver -k 2>/dev/null || true; done
  for p in "${xvfb[@]}"; do kill "$p" 2>/dev/null || true; done
  for n in $A $B $R; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}

screen_setup() {
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "$(basename "$0"): needs root and iproute2 for network namespaces" >&2
    exit 1
  fi
  trap screen_cleanup EXIT
  local n i ns prefix
  for n in $A $B $R; do ip netns add "$n"; ip -n "$n" link set lo up; done
  ip -n $R link add br0 type bridge
  ip -n $R link set br0 up
  ip -n $R addr add "$net.3/24" dev br0
  i=1
  for n in $A $B; do
    ip link add "kvs$i$id" type veth peer name "kvq$i$id"
    ip link set "kvs$i$id" netns "$n"
    ip link set "kvq$i$id" netns $R
    ip -n $R link set "kvq$i$id" master br0 up
    ip -n "$n" link set "kvs$i$id" name eth0
    ip -n "$n" addr add "$net.$i/24" dev eth0
    ip -n "$n" link set eth0 up
    ip -n "$n" route add default via "$net.3"  # the direct listener finds its address by the route
    mkdir -p "$work/$n"
    i=$((i + 1))
  done
  n=170
  for ns in $A $B; do
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "${KV_SCREEN_SIZE:-1280x800}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb+=($!)
    display[$ns]=$n
    # Wine must meet a display that already accepts connections.
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    n=$((n + 1))
  done
  for ns in $A $B; do
    prefix=$(prefix_of "$ns")
    mkdir -p "$prefix"
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    if [ ! -f "$prefix/system.reg" ]; then
      DISPLAY=":${display[$ns]}" WINEPREFIX="$prefix" ip netns exec "$ns" wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX="$prefix" wineserver -w
    fi
    WINEPREFIX="$prefix" ip netns exec "$ns" wineserver -p
  done
  ip netns exec $R "$relay" --listen "$net.3:44487" >"$work/relay.out" 2>&1 &
  pids+=($!)
}

screen_host() {  # ns [host options]; its standard input is $work/NS.in, held open until the end
  local ns=$1
  shift
  rm -f "$work/$ns.in"
  mkfifo "$work/$ns.in"
  run_in "$ns" "$host" --windows-desk "$@" <"$work/$ns.in" >"$work/$ns.out" 2>&1 &
  host_pid[$ns]=$!
  pids+=($!)
  sleep infinity >"$work/$ns.in" &
  hold_pid[$ns]=$!
  pids+=($!)
  for _ in $(seq 1 150); do grep -q READY "$work/$ns.out" && return 0; sleep 0.1; done
  echo "host on $ns did not start:" >&2
  cat "$work/$ns.out" >&2
  return 1
}

screen_host_stop() {
  kill "${hold_pid[$1]}" 2>/dev/null || true
  wait "${host_pid[$1]}" 2>/dev/null || true
}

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
  run_in "$ns" "$exe" >"$work/$ns.app.out" 2>&1 &
  host_pid[$ns]=$!
  pids+=($!)
  for _ in $(seq 1 150); do
    [ -f "$work/$ns/Kestrovaline/local-v1.session" ] && return 0
    sleep 0.1
  done
  echo "the program on $ns did not start" >&2
  return 1
}

# The Unix process of the program on NS (under Wine: the process of kestrovaline.exe itself, not
# the cmd.exe that started it nor a `--pair-local` call).
app_pid() {
  local p
  for p in $(ip netns pids "$1"); do
    if [ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -c .)" = 1 ] &&
      tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'kestrovaline\.exe$'; then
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
  local i
  for i in 1 2; do
    ip -n $R link add "kbr$i" type bridge
    ip -n $R link set "kbr$i" up
    ip -n $R link set "kvq$i$id" nomaster
    ip -n $R link set "kvq$i$id" master "kbr$i" up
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
