#!/usr/bin/env bash
# Makes the desktop screenshots bench_jpeg times: the program's own panel, Notepad with source
# text and a console with a listing, on a 1,600 x 1,000 Wine desktop under Xvfb; and the busier
# desktop the screen bench shares (kv_screen_driver desktop: a photo-like wallpaper, windows of
# text, a table and a picture). It runs in a
# network namespace of its own (root), so the panel's fixed loopback ports touch nothing else.
#   bench/screens/make.sh        (after tools/build.sh windows)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/bench/screens"
if [ "${1:-}" != inside ]; then
  exec unshare -n "$0" inside
fi
ip link set lo up
source "$top/tools/wine-env.sh"
n=91
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
kv_wine_start
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
desk="explorer /desktop=kvshot,1600x1000"
shot() { sleep "$2"; import -window root "$out/$1.ppm"; convert "$out/$1.ppm" -define png:compression-level=9 "$out/$1.png"; rm -f "$out/$1.ppm"; }
wine $desk "$top/build/windows/kestrovaline.exe" >/dev/null 2>&1 & pids+=($!)
shot panel 8
cp "$top/src/jpeg/jpeg_decode.cpp" "$top/build/notepad.txt"
wine $desk notepad "$(winepath -w "$top/build/notepad.txt")" >/dev/null 2>&1 & pids+=($!)
shot panel_notepad 5
wine $desk wineconsole cmd /k "cd /d C:\\windows & dir /s system32\\drivers & type win.ini" >/dev/null 2>&1 & pids+=($!)
shot desktop_text 6
wineserver -k >/dev/null 2>&1 || true
wine $desk "$top/build/windows/tests/kv_screen_driver.exe" desktop 60 >"$top/build/screens-driver.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do grep -q READY "$top/build/screens-driver.out" && break; sleep 0.1; done
shot busy_desktop 2
