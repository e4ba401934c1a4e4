# Sourced by tests/system/panel.sh and tools/bench-panel.sh: the Windows program under Wine in a
# network namespace of its own (the GUI binds the bridge's fixed ports), an Xvfb display of its
# own, and a Wine prefix whose wineserver lives in that namespace (tests/testenv.sh). The caller
# sets `top` and calls panel_env_start PREFIX_NAME, with panel_screen=WxH for a display other
# than 1280x800; everything is undone on exit, the caller's background jobs included. The prefix
# is kept between runs (made once, in about 5 s); runs that share a prefix must not overlap.
exe=$top/build/windows/kestrovaline.exe
tests=$top/build/windows/tests
artefacts=$top/build/windows/test-artifacts

source "$top/tests/testenv.sh"

panel_env_start() {  # prefix name under build/wine-ns
  te_need_root
  te_init
  te_at_exit 'jobs -p | xargs -r kill 2>/dev/null'
  te_npm "$top/tests/system"
  export WINEPREFIX=$top/build/wine-ns/$1
  ns=kvpanel$$
  work=$te_work
  mkdir -p "$artefacts"
  te_display "${panel_screen:-1280x800}"
  export DISPLAY=$te_display
  te_ns "$ns"
  # A default route, so that a DIRECT invite has an address of this namespace to offer (a veth
  # pair with both ends inside: nothing leaves the namespace).
  te_veth_inside "$ns" 10.231.7.1/24
  te_prefix "$WINEPREFIX" "$ns"
  te_wine_helpers "$WINEPREFIX" "$ns"
  appdata=$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local
  session_file=$appdata/Kestrovaline/local-v1.session
}

# An Xvfb display of this size in place of the one running. The wineserver must be started again
# for Wine to see it: Wine reads the screen once per wineserver.
panel_display() {  # WxH
  te_display_end
  te_display "$1"
  export DISPLAY=$te_display
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
drv() { ip netns exec "$ns" wine "$tests/kv_panel_driver.exe" "$@"; }
pair_local() { printf '%s\n' "$1" | ip netns exec "$ns" wine "$exe" --pair-local; }
mcp() { node "$top/tests/system/mcp_call.mjs" "$1" ip netns exec "$ns" wine "$exe" --mcp; }
ms() { date +%s%3N; }
# A second computer's program in the same namespace: the local-control host with a profile of its
# own, and --pair-local to it.
other_start() {
  mkdir -p "$work/other"
  te_host other 10 ip netns exec "$ns" wine cmd /c \
    "set LOCALAPPDATA=$(winpath "$work/other")&& $(winpath "$tests/kv_local_host.exe")"
}
other_pl() {
  printf '%s\n' "$1" | ip netns exec "$ns" wine cmd /c "set LOCALAPPDATA=$(winpath "$work/other")&& $(winpath "$exe") --pair-local"
}
other_stop() { te_host_close other; }
