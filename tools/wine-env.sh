# Sourced by the test and run scripts: a Wine prefix inside the build tree, a persistent
# wineserver for it, and an Xvfb display for windows and message boxes (tests/testenv.sh).
top=${top:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
source "$top/tests/testenv.sh"
export WINEPREFIX="$top/build/wineprefix"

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
    te_display
    export DISPLAY=$te_display
  fi
  # Wine's helper processes (services, rpcss) start with the first program and inherit its
  # output: started by a program a test runner spawned, they would hold the runner's pipe open
  # for as long as any program of ours keeps the desktop in use (node --test never ended).
  te_wine_helpers "$WINEPREFIX"
}

kv_wine_stop() {
  [ -n "${KV_WINE_BORROWED:-}" ] || wineserver -k >/dev/null 2>&1 || true
  te_teardown
}
