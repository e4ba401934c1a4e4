# Sourced: the test environment of the system and web test scripts. Network namespaces joined by
# veth pairs or a bridge, X displays (Xvfb, Xephyr inside one), Wine prefixes whose wineserver is
# started inside a namespace, background programs with a held-open input, and a teardown that
# ends each of them by the PID or the prefix it recorded. Only addresses of the namespaces made
# here are used.
#
# Every set-up step that waits says what it waited for and, when it gives up, what it saw; a
# script that ends with a non-zero status under `set -e` says which command ended it. A script
# calls te_init first; sourcing alone only defines (tools/wine-env.sh uses te_display).
#   te_init                 the work folder $te_work, the teardown and the report on exit
#   te_need_root            root and iproute2, or the script ends saying so
#   te_wait [--log FILE] [--alive PID] WHAT SECONDS COMMAND...   polls COMMAND every 0.1 s
#   te_ns NS                a namespace with its loopback up
#   te_bridge NS ADDR/LEN   a bridge br0 in NS with that address
#   te_lan_join BRIDGE_NS NS ADDR/LEN [GATEWAY]   NS on the bridge through a veth pair: eth0
#                           inside, te_lan_veth[NS] the bridge's end; a default route by GATEWAY
#   te_lan BRIDGE_NS NET NS...   all of them made, the bridge at NET.3 in BRIDGE_NS, NS number i
#                           joined at NET.i with its default route through NET.3
#   te_veth NS1 ADDR1/LEN NS2 ADDR2/LEN   one veth pair between two namespaces, a default route each
#   te_veth_inside NS ADDR  both ends of a veth pair inside NS, a default route on it: an address
#                           to offer while nothing leaves the namespace
#   te_display [WxH]        an Xvfb display on a number no X server of the machine holds (from
#                           te_x_first, 20 unless set), locked; sets te_display
#   te_xephyr OUTER ARGS... an Xephyr display inside display OUTER; sets te_display
#   te_display_end          ends the display started last
#   te_prefix PREFIX [NS]   the prefix (made once, by wineboot), its wineserver persistent in NS
#                           (one already running is ended first); as the user te_as names, if any
#   te_wine_helpers PREFIX [NS]  starts Wine's helper processes with nowhere to write
#   te_bg COMMAND...        a background program ended at teardown; sets te_pid
#   te_host NAME SECONDS COMMAND...  COMMAND in the background reading the fifo $te_work/NAME.in,
#                           held open until te_host_close, writing $te_work/NAME.out; waits for
#                           READY there (te_host_pid[NAME]); SECONDS 0 waits not,
#                           te_host_wait NAME SECONDS does
#   te_host_send NAME LINE  one line to its input
#   te_host_close NAME / te_host_stop NAME   ends its input / and waits for its status
#   te_npm DIR              npm ci in DIR when its node_modules are missing (no browser download)
#   te_at_exit COMMAND      run first at teardown (last registered first)

te_name=${te_name:-$(basename "$0" .sh)}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
te_work=
te_pids=()
te_displays=()
te_netns=()
te_prefixes=()
te_hooks=()
te_as=()  # a command prefix: the user the Wine prefixes and their wineservers belong to
te_err_line=
declare -A te_host_pid te_host_hold te_lan_veth te_display_lock

te_say() { echo "$te_name: $*" >&2; }

te_init() {
  te_work=$(mktemp -d)
  trap 'te_err_line=$LINENO' ERR
  trap te_exit EXIT
}

# The report of a non-zero ending, then the teardown.
te_exit() {
  local rc=$? cmd=$BASH_COMMAND
  # An `exit` of the script's own has said why already.
  if [ "$rc" -ne 0 ] && [ "${cmd#exit}" = "$cmd" ]; then
    local where
    if [ "${#FUNCNAME[@]}" -gt 2 ]; then  # inside a function: where the script called it
      where="${BASH_SOURCE[-1]##*/}:${BASH_LINENO[-2]} in ${FUNCNAME[1]}"
    else
      where="${0##*/}:${te_err_line:-?}"
    fi
    te_say "ended with status $rc at $where: $cmd"
  fi
  te_teardown
  exit "$rc"
}

te_teardown() {
  local i p errexit=$-
  trap - ERR
  set +e
  for ((i = ${#te_hooks[@]} - 1; i >= 0; i--)); do eval "${te_hooks[$i]}"; done
  te_hooks=()
  for p in "${te_pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
  for p in "${te_prefixes[@]}"; do WINEPREFIX=$p "${te_as[@]}" wineserver -k >/dev/null 2>&1; done
  for ((i = ${#te_displays[@]} - 1; i >= 0; i--)); do kill "${te_displays[$i]}" 2>/dev/null; done
  for p in "${te_pids[@]}" "${te_displays[@]}"; do wait "$p" 2>/dev/null; done
  for p in "${te_displays[@]}"; do te_display_unlock "$p"; done
  for p in "${te_netns[@]}"; do ip netns del "$p" 2>/dev/null; done
  [ -z "$te_work" ] || rm -rf "$te_work"
  te_pids=() te_displays=() te_prefixes=() te_netns=() te_work=
  [[ $errexit != *e* ]] || set -e
}

te_at_exit() { te_hooks+=("$*"); }

te_need_root() {
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    te_say "needs root and iproute2 for network namespaces"
    exit 1
  fi
}

te_wait() {
  local log='' alive='' what secs i
  while :; do
    case "$1" in
      --log) log=$2; shift 2 ;;
      --alive) alive=$2; shift 2 ;;
      *) break ;;
    esac
  done
  what=$1 secs=$2
  shift 2
  for ((i = 0; i < secs * 10; i++)); do
    "$@" 2>/dev/null && return 0
    if [ -n "$alive" ] && ! kill -0 "$alive" 2>/dev/null; then
      "$@" 2>/dev/null && return 0
      local rc=0
      wait "$alive" 2>/dev/null || rc=$?
      te_say "gave up waiting for $what: its process ($alive) ended with status $rc first"
      te_show "$log"
      return 1
    fi
    sleep 0.1
  done
  te_say "gave up waiting for $what after $secs s"
  te_show "$log"
  return 1
}

te_show() {  # what a log held when a wait gave up
  [ -n "$1" ] || return 0
  if [ -s "$1" ]; then
    te_say "saw in ${1##*/} (last 20 lines):"
    tail -n 20 "$1" | tr -d '\r' | sed 's/^/  | /' >&2
  else
    te_say "saw nothing in ${1##*/}"
  fi
}

te_ns() {
  ip netns add "$1"
  te_netns+=("$1")
  ip -n "$1" link set lo up
}

te_ifname() {  # a name for a new interface, unique on the machine while this script runs
  te_if_count=$((${te_if_count:-0} + 1))
  te_if=kt${te_if_count}p$$
}

te_bridge() {  # ns addr/len
  ip -n "$1" link add br0 type bridge
  ip -n "$1" link set br0 up
  ip -n "$1" addr add "$2" dev br0
}

te_lan_join() {  # bridge_ns ns addr/len [gateway]
  local br=$1 n=$2 inner outer
  te_ifname
  inner=${te_if}a outer=${te_if}b
  ip link add "$inner" type veth peer name "$outer"
  ip link set "$inner" netns "$n"
  ip link set "$outer" netns "$br"
  ip -n "$br" link set "$outer" master br0 up
  te_lan_veth[$n]=$outer  # setting it down cuts the computer off; its routes stay
  ip -n "$n" link set "$inner" name eth0
  ip -n "$n" addr add "$3" dev eth0
  ip -n "$n" link set eth0 up
  # The direct listener finds its own address by the default route.
  [ -z "${4:-}" ] || ip -n "$n" route add default via "$4"
}

te_lan() {  # bridge_ns net ns...: all made; the bridge at NET.3, NS number i at NET.i routed through it
  local br=$1 net=$2 i=1 n
  shift 2
  for n in "$br" "$@"; do te_ns "$n"; done
  te_bridge "$br" "$net.3/24"
  for n in "$@"; do
    te_lan_join "$br" "$n" "$net.$i/24" "$net.3"
    i=$((i + 1))
  done
}

te_veth() {  # ns1 addr1/len ns2 addr2/len: one pair between them, a default route on each end
  local a=$1 b=$3
  te_ifname
  ip link add "${te_if}a" type veth peer name "${te_if}b"
  ip link set "${te_if}a" netns "$a"
  ip link set "${te_if}b" netns "$b"
  ip -n "$a" addr add "$2" dev "${te_if}a"
  ip -n "$b" addr add "$4" dev "${te_if}b"
  ip -n "$a" link set "${te_if}a" up
  ip -n "$b" link set "${te_if}b" up
  ip -n "$a" route add default dev "${te_if}a"
  ip -n "$b" route add default dev "${te_if}b"
}

te_veth_inside() {  # ns addr/len
  ip -n "$1" link add d0 type veth peer name d1
  ip -n "$1" addr add "$2" dev d0
  ip -n "$1" link set d0 up
  ip -n "$1" link set d1 up
  ip -n "$1" route add default dev d0
}

# The display number is chosen here, never left to the server: with -displayfd it makes no lock
# file, and inside a network namespace it cannot see the abstract socket of a display held
# outside, so it would take that display's number, replace its socket file in /tmp/.X11-unix
# (shared by every namespace) and delete it when it ends. A number qualifies when it has neither
# a lock file nor a socket file; its lock is made with O_EXCL, so two scripts racing never take
# the same one, and removed once the server has ended. -displayfd still says when the server
# accepts connections, so Wine never meets a display that is not ready.
te_x_first=${te_x_first:-20}  # below it: the machine's own sessions
te_xserver() {  # label server args...
  local label=$1 out pid n lock
  shift
  [ -n "$te_work" ] || te_work=$(mktemp -d)
  for ((n = te_x_first; n < te_x_first + 1000; n++)); do
    lock=/tmp/.X$n-lock
    [ ! -e "/tmp/.X11-unix/X$n" ] || continue
    [ ! -e "$lock" ] || te_x_reclaim "$n" || continue
    (set -C && printf '%10d\n' $$ >"$lock") 2>/dev/null || continue
    # A server that makes no lock file may have taken it in between.
    [ ! -e "/tmp/.X11-unix/X$n" ] || { rm -f "$lock"; continue; }
    out=$(mktemp -p "$te_work" xserver.XXXXXX)
    "$@" ":$n" -displayfd 3 -nolisten tcp 3>"$out" >"$out.log" 2>&1 &
    pid=$!
    # The server's own process in the lock, as X servers write it, for those that check it.
    printf '%10d\n' "$pid" >"$lock"
    te_displays+=("$pid")
    te_display_lock[$pid]=$lock
    local i
    for ((i = 0; i < 300; i++)); do
      grep -q '^[0-9]' "$out" && { te_display=:$n te_display_pid=$pid; return 0; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    te_display_drop "$pid"
    # Only the abstract socket of a server without lock or socket file held the number here.
    [ "$i" -lt 300 ] && grep -q "server already running" "$out.log" && continue
    if [ "$i" -lt 300 ]; then te_say "$label ended before it accepted connections on :$n"; else
      te_say "gave up waiting for $label to accept connections on :$n after 30 s"
    fi
    te_show "$out.log"
    exit 1
  done
  te_say "no free display number from :$te_x_first to :$n"
  exit 1
}
# A lock whose process has ended (its script was killed before its teardown) and whose number has
# no socket file is removed, as X servers remove such locks. One script at a time checks and
# removes it (the mkdir); nobody can make a new lock while the stale one exists.
te_x_reclaim() {  # n: 0 when the stale lock of :n was removed
  local lock=/tmp/.X$1-lock p rc=1
  mkdir "$lock.reclaim" 2>/dev/null || return 1
  p=$(tr -d ' \n' <"$lock" 2>/dev/null) || p=
  if [[ $p =~ ^[0-9]+$ ]] && ! kill -0 "$p" 2>/dev/null && [ ! -e "/tmp/.X11-unix/X$1" ]; then
    rm -f "$lock" && rc=0
  fi
  rmdir "$lock.reclaim"
  return $rc
}
te_display_unlock() {  # pid: its lock, unless another server has taken the number since
  local lock=${te_display_lock[$1]:-}
  unset "te_display_lock[$1]"
  [ -n "$lock" ] && [ "$(tr -d ' \n' <"$lock" 2>/dev/null)" = "$1" ] && rm -f "$lock"
  return 0
}
te_display_drop() {  # pid: that display ended, its lock removed
  local q keep=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  te_display_unlock "$1"
  for q in "${te_displays[@]}"; do [ "$q" = "$1" ] || keep+=("$q"); done
  te_displays=("${keep[@]}")
}
te_display_end() { te_display_drop "$te_display_pid"; }  # the display te_display started last
te_display() { te_xserver "Xvfb" Xvfb -screen 0 "${1:-1280x800}x24"; }
te_xephyr() {  # outer display, Xephyr's own arguments
  local outer=$1
  shift
  DISPLAY=$outer te_xserver "Xephyr inside $outer" Xephyr "$@"
}

te_in_ns() {  # ns|"" command...
  local ns=$1
  shift
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

te_prefix() {  # prefix [ns]
  local prefix=$1 ns=${2:-} rc=0
  "${te_as[@]}" mkdir -p "$prefix"
  # A wineserver left from an earlier run would hold the prefix in another namespace.
  WINEPREFIX=$prefix "${te_as[@]}" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix "${te_as[@]}" wineserver -w >/dev/null 2>&1 || true
  if [ ! -f "$prefix/system.reg" ]; then
    echo "# $te_name: making the Wine prefix ${prefix##*/build/}" >&2
    WINEPREFIX=$prefix te_in_ns "$ns" "${te_as[@]}" wineboot -i </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=$prefix "${te_as[@]}" wineserver -w
    [ -f "$prefix/system.reg" ] || { te_say "wineboot made no prefix in $prefix"; exit 1; }
  fi
  te_prefixes+=("$prefix")
  # The wineserver owns every socket of the prefix, so it must live in the namespace. Its output
  # goes nowhere: a wineserver holding this script's pipes would outlive the run.
  WINEPREFIX=$prefix te_in_ns "$ns" "${te_as[@]}" wineserver -p </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || { te_say "wineserver -p for ${prefix##*/} in namespace '${ns:-none}' failed with status $rc"; exit 1; }
}

# The first program of a new wineserver starts Wine's helper processes (services, rpcss and the
# rest), which inherit its output; started here with nowhere to write, no later capture waits on
# a pipe they hold. Call it before any runner that reads a program's pipe (node --test).
te_wine_helpers() {  # prefix [ns]
  WINEPREFIX=$1 te_in_ns "${2:-}" "${te_as[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

te_bg() {
  "$@" &
  te_pid=$!
  te_pids+=("$te_pid")
}

# The host's input stays open through a holder process (sleep) rather than a descriptor of this
# shell: every program started afterwards would inherit such a descriptor and keep the fifo open
# after the host was meant to see its end.
te_host() {  # name seconds command...
  local name=$1 secs=$2 fifo=$te_work/$1.in
  shift 2
  rm -f "$fifo"
  mkfifo "$fifo"
  # The log is emptied here, before the wait reads it: the host itself opens it only once the
  # holder below has opened the fifo, and until then the log still holds the READY of the last
  # host of this name.
  : >"$te_work/$name.out"
  "$@" <"$fifo" >>"$te_work/$name.out" 2>&1 &
  te_host_pid[$name]=$!
  te_pids+=("$!")
  sleep infinity >"$fifo" &
  te_host_hold[$name]=$!
  te_pids+=("$!")
  [ "$secs" = 0 ] || te_host_wait "$name" "$secs"
}
te_host_wait() {  # name seconds: until the host says READY
  te_wait --log "$te_work/$1.out" --alive "${te_host_pid[$1]}" "READY from $1" "$2" grep -q READY "$te_work/$1.out"
}
te_host_send() {  # name line: one line on the host's input (opened read-write: never blocks)
  local fd
  exec {fd}<>"$te_work/$1.in"
  printf '%s\n' "$2" >&"$fd"
  exec {fd}>&-
}
te_host_close() {
  [ -z "${te_host_hold[$1]:-}" ] || kill "${te_host_hold[$1]}" 2>/dev/null || true
  unset "te_host_hold[$1]"
}
te_host_stop() {  # returns the host's exit status
  local rc=0
  te_host_close "$1"
  wait "${te_host_pid[$1]}" 2>/dev/null || rc=$?
  return $rc
}

te_npm() {  # dir
  [ -d "$1/node_modules" ] && return 0
  (cd "$1" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent) ||
    { te_say "npm ci in ${1##*/} failed"; exit 1; }
}
