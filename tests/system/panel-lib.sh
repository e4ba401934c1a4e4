# Sourced by tests/system/panel.sh and tools/bench-panel.sh: the Windows program under Wine in a
# network namespace of its own (the GUI binds the bridge's fixed ports), an Xvfb display of its
# own, and a Wine prefix whose wineserver lives in that namespace. The caller sets `top` and calls
# panel_env_start PREFIX_NAME, with panel_screen=WxH for a display other than 1280x800; everything
# is undone on exit. The prefix is kept between runs (made once, in about 5 s); runs that share a
# prefix must not overlap.
exe=$top/build/windows/kestrovaline.exe
tests=$top/build/windows/tests
artefacts=$top/build/windows/test-artifacts

panel_env_start() {  # prefix name under build/wine-ns
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$top/build/wine-ns/$1
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "panel: needs root and iproute2 for a network namespace" >&2
    exit 1
  fi
  (cd "$top/tests/system" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
  ns=kvpanel$$
  work=$(mktemp -d)
  mkdir -p "$artefacts"
  xvfb_pid=
  trap panel_env_stop EXIT
  panel_display "${panel_screen:-1280x800}"

  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # A default route, so that a DIRECT invite has an address of this namespace to offer (a veth
  # pair with both ends inside: nothing leaves the namespace).
  ip -n "$ns" link add d0 type veth peer name d1
  ip -n "$ns" addr add 10.231.7.1/24 dev d0
  ip -n "$ns" link set d0 up
  ip -n "$ns" link set d1 up
  ip -n "$ns" route add default dev d0
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    ip netns exec "$ns" wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  ip netns exec "$ns" wineserver -p
  # The first program of a new wineserver starts Wine's helper processes, which inherit its output;
  # start them here with nowhere to write, so that no later capture waits on a pipe they hold.
  ip netns exec "$ns" wine "$tests/kv_panel_driver.exe" find 0 </dev/null >/dev/null 2>&1 || true
  appdata=$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local
  session_file=$appdata/Kestrovaline/local-v1.session
}

# An Xvfb display of this size in place of the one running. The wineserver must be started again
# for Wine to see it: Wine reads the screen once per wineserver.
panel_display() {  # WxH
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  local n
  for n in $(seq 160 220); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

panel_env_stop() {
  jobs -p | xargs -r kill 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
drv() { ip netns exec "$ns" wine "$tests/kv_panel_driver.exe" "$@"; }
pair_local() { printf '%s\n' "$1" | ip netns exec "$ns" wine "$exe" --pair-local; }
mcp() { node "$top/tests/system/mcp_call.mjs" "$1" ip netns exec "$ns" wine "$exe" --mcp; }
ms() { date +%s%3N; }
