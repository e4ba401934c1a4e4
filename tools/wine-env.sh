# Sourced by the test and run scripts: a Wine prefix inside the build tree, a persistent
# wineserver for it, and an Xvfb display for windows and message boxes.
top=${top:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX="$top/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# kv_wine_start [borrowed]: "borrowed" when WINEPREFIX is someone else's (tools/run.sh keeps a
# prefix the user set): its wineserver is then neither made persistent nor killed afterwards.
kv_wine_start() {
  KV_WINE_BORROWED=${1:-}
  mkdir -p "$top/build"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  [ -n "$KV_WINE_BORROWED" ] || wineserver -p >/dev/null 2>&1 || true
  if [ -z "${DISPLAY:-}" ] || [ -n "${KV_OWN_XVFB:-}" ]; then
    local n
    for n in $(seq 91 120); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    KV_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
}

kv_wine_stop() {
  [ -n "${KV_WINE_BORROWED:-}" ] || wineserver -k >/dev/null 2>&1 || true
  if [ -n "${KV_XVFB_PID:-}" ]; then kill "$KV_XVFB_PID" 2>/dev/null || true; fi
}
