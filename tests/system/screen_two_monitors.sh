#!/usr/bin/env bash
# Two monitors under Wine: Xephyr with two Xinerama heads (1280×800 and 1024×768) inside an Xvfb of
# its own, and a Wine prefix of its own on that display, then the Windows monitor tests there.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tests=$top/build/windows/tests/kv_screen_monitor_tests.exe
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$top/build/wine-two-monitors

free_display() {
  local n
  for n in $(seq "$1" $(($1 + 40))); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return; }
  done
  return 1
}
wait_display() { for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$1" ] && return 0; sleep 0.1; done; return 1; }

pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

outer=$(free_display 160)
Xvfb ":$outer" -screen 0 2400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_display "$outer"
inner=$(free_display $((outer + 1)))
DISPLAY=":$outer" Xephyr ":$inner" +xinerama -screen 1280x800 -screen 1024x768 -extension RANDR \
  -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_display "$inner"
export DISPLAY=":$inner"

mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
wineserver -p
out=$(mktemp)
rc=0
# Into a file, not a pipe: Wine's own background processes inherit the descriptor and keep a pipe open.
wine "$tests" >"$out" 2>&1 || rc=$?
cat "$out"
grep -q "\[  PASSED  \]" "$out" || rc=1
grep -q "SKIPPED" "$out" && { echo "screen_two_monitors: a test skipped"; rc=1; }
rm -f "$out"
echo "screen_two_monitors: rc=$rc"
exit "$rc"
