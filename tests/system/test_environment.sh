#!/usr/bin/env bash
# The test library itself (tests/testenv.sh), on one core, where its races show.
#  - Hosts of one name started in turn: each wait for READY sees only the current host's output,
#    never the READY the previous one left in the same log.
#  - Displays of the library started in network namespaces, three at once, while a display held
#    outside them serves :0 (with its lock and socket file, as X servers make them) and another
#    number is held by a server whose socket file has gone (only its abstract socket is left):
#    each gets a number of its own, and once they have ended the held display still has its
#    socket and its lock, and theirs are gone; a lock left by a server that has ended is taken
#    over. All of it runs with a /tmp and a network namespace
#    of its own, so the machine's displays are out of reach.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${KV_ONE_CORE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "test_environment: needs root for namespaces" >&2; exit 1; }
  # One core: the started host runs only when this shell lets it, as on a busy two-core machine.
  exec env KV_ONE_CORE=1 taskset -c 0 unshare --mount --propagation private --net bash "$0" "$@"
fi
# A tree that lives under /tmp (a CI checkout may) stays reachable at its path over the new /tmp.
exec {tree}<"$top"
mount -t tmpfs -o mode=1777 kv-test-tmp /tmp
case $top/ in /tmp/*) mkdir -p "$top" && mount --no-canonicalize --bind "/proc/self/fd/$tree" "$top" ;; esac
exec {tree}<&-
source "$top/tests/testenv.sh"
te_init

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }

# Each host says READY only after a pause; the wait must not return before its own line.
seen=
for round in 1 2 3 4 5 6 7 8; do
  te_host h 5 sh -c "sleep 0.2; echo READY $round; exec cat >/dev/null"
  grep -q "^READY $round\$" "$te_work/h.out" || seen+=" $round:'$(tr '\n' ' ' <"$te_work/h.out")'"
  te_host_stop h
done
[ -z "$seen" ] && ok "a host's wait for READY sees only its own output" ||
  bad "the wait returned before the host's READY, with its log holding:$seen"

# Connects to the display's socket file, as a program in another namespace does.
x_socket_answers() {
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' "/tmp/.X11-unix/X$1" 2>/dev/null
}
# FILE: a display of the library in the namespace it runs in, its number in FILE, until FILE.end.
# It is told to start looking at :0, so both held numbers come first.
cat >"$te_work/display.sh" <<'SH'
source "$1/tests/testenv.sh"
te_init
te_display 320x200
echo "${te_display#:}" >"$2"
while [ ! -e "$2.end" ]; do sleep 0.1; done
SH
# The held display, outside the namespaces below, locked by the server itself.
te_bg Xvfb :0 -screen 0 320x200x24 -nolisten tcp
te_wait "the held display :0" 10 x_socket_answers 0
# :1 held by a server that made no lock and whose socket file has gone, and in the namespace it
# is bound in (d3), a display of the library; two more (d1, d2) in namespaces of their own, all at
# once.
te_bg unshare --net bash -c 'Xvfb :1 -displayfd 3 -screen 0 320x200x24 -nolisten tcp 3>"$1/x1" &
  echo $! >"$1/x1.pid"
  while ! grep -q . "$1/x1"; do sleep 0.1; done
  rm /tmp/.X11-unix/X1
  te_x_first=0 exec bash "$1/display.sh" "$2" "$1/d3"' _ "$te_work" "$top"
users=("$te_pid")
te_at_exit 'kill "$(cat "$te_work/x1.pid")"'
te_wait --alive "$te_pid" "a server on :1 without socket file" 10 test ! -e /tmp/.X11-unix/X1 -a -s "$te_work/x1"
for d in d1 d2; do
  te_bg unshare --net env te_x_first=0 bash "$te_work/display.sh" "$top" "$te_work/$d"
  users+=("$te_pid")
done
ready() { test -s "$te_work/d1" -a -s "$te_work/d2" -a -s "$te_work/d3"; }
te_wait "three displays" 30 ready || true
numbers=$(cat "$te_work"/d[123] 2>/dev/null | sort -n | tr '\n' ' ')
# :1 is held only where its abstract socket can be seen: in d3's namespace.
[ "$(cat "$te_work"/d[123] | sort -u | grep -cv '^0$')" = 3 ] && [ "$(cat "$te_work/d3")" != 1 ] &&
  ok "three displays at once take three numbers no server holds ($numbers)" ||
  bad "the displays took: $numbers (d3: $(cat "$te_work/d3"))"
touch "$te_work"/d{1,2,3}.end
wait "${users[@]}" || true
x_socket_answers 0 && ok "the held display keeps its socket" || bad "the held display lost its socket"
left=$(cd /tmp && ls -d .X*-lock | tr '\n' ' ')
[ "$left" = ".X0-lock " ] && ok "their locks are gone, the held one is left" || bad "locks left: $left"

# A lock left by a server that has ended (and no socket file) is taken over.
sh -c 'printf "%10d\\n" $$' >/tmp/.X5-lock
te_x_first=5 te_display 320x200
check_stale=$te_display
te_display_end
[ "$check_stale" = :5 ] && [ ! -e /tmp/.X5-lock ] && ok "a stale lock is taken over, and removed at the end" ||
  bad "with a stale lock on :5 the display took $check_stale (lock left: $(ls /tmp/.X5-lock 2>/dev/null))"

echo "test_environment: $fails failed"
[ "$fails" -eq 0 ]
